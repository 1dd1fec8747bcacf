// "Настр. порта": the serial port and speed for the next connection.
#pragma once

#include <QDialog>
#include <QStringList>

class CColorButton;
class CMolvarDoc;
class QComboBox;

class CPortDlg : public QDialog {
    Q_OBJECT
  public:
    CPortDlg(CMolvarDoc& doc, QWidget* parent = nullptr);

    // Takes both texts into the document and closes; Cancel (Esc) copies nothing.
    void accept() override;

    QComboBox* PortBox() const { return m_portBox; }
    QComboBox* BaudBox() const { return m_baudBox; }
    CColorButton* OkButton() const { return m_okButton; }

    QString m_strBaud;
    QString m_strPort;

  private:
    CMolvarDoc& m_doc;
    QComboBox* m_portBox = nullptr;
    QComboBox* m_baudBox = nullptr;
    CColorButton* m_okButton = nullptr;
};

// The serial devices present on this computer: USB and ACM adapters and their stable names, found
// under root.
QStringList SerialDevicePaths(const QString& root = QStringLiteral("/dev"));
