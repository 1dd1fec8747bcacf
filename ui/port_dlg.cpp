/*
 * Lets the user pick the serial port and speed. The constructor fills two editable lists and shows
 * the document's current texts in them. accept copies whatever text the boxes then hold back into
 * the document. The port list offers COM1 to COM10 first, then the device nodes found on disk.
 */
#include "ui/port_dlg.h"

#include "ui/color_button.h"
#include "ui/molvar_doc.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QStringList SerialDevicePaths(const QString& root)
{
    // The ttyUSB and ttyACM nodes directly under root come first, each group sorted by name, then
    // every entry of serial/by-id. QDir::System is needed because device nodes are not regular
    // files. A directory that is not there adds nothing.
    QStringList paths;
    const QDir dev(root);
    for (const QString& name :
         dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System, QDir::Name))
        paths.append(dev.filePath(name));
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QString& name : byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        paths.append(byId.filePath(name));
    return paths;
}

CPortDlg::CPortDlg(CMolvarDoc& doc, QWidget* parent) : QDialog(parent), m_doc(doc)
{
    setWindowTitle(QStringLiteral("Настр. порта"));

    m_portBox = new QComboBox(this);
    m_portBox->setEditable(true);
    // These ten names are listed whether or not such ports exist.
    for (int i = 1; i <= 10; ++i)
        m_portBox->addItem(QStringLiteral("COM%1").arg(i));
    m_portBox->addItems(SerialDevicePaths());
    // With NoInsert, typed text is never added to the list, but it is still the current text that
    // accept reads.
    m_portBox->setInsertPolicy(QComboBox::NoInsert);

    m_baudBox = new QComboBox(this);
    m_baudBox->setEditable(true);
    m_baudBox->setInsertPolicy(QComboBox::NoInsert);
    // Sorted as text, as the list always was.
    m_baudBox->addItems({QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("4800")});

    m_okButton = new CColorButton(QStringLiteral("ОК"), this);
    m_okButton->AttachButton(QColor(221, 221, 225), Qt::black, QColor(128, 128, 128), 1);
    m_okButton->setDefault(true);
    m_okButton->setMinimumSize(75, 23);
    connect(m_okButton, &QPushButton::clicked, this, &CPortDlg::accept);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Порт"), this), 0, 0);
    grid->addWidget(m_portBox, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Скорость"), this), 2, 0);
    grid->addWidget(m_baudBox, 3, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(190);

    m_strPort = m_doc.m_strPort;
    m_strBaud = m_doc.m_strBaud;
    // On an editable box this sets the edit text. A saved port or speed that is not in the list
    // still shows exactly as saved.
    m_portBox->setCurrentText(m_strPort);
    m_baudBox->setCurrentText(m_strBaud);
}

void CPortDlg::accept()
{
    // The texts are taken as shown, without any check; an empty box stores an empty string.
    m_strPort = m_portBox->currentText();
    m_strBaud = m_baudBox->currentText();
    m_doc.m_strPort = m_strPort;
    m_doc.m_strBaud = m_strBaud;
    QDialog::accept();
}
