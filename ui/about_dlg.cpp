/*
 * Builds a modal about box: a 32-pixel icon at the top left beside two stacked text labels, with a
 * close button centred below them. The condensed 12-point font is set on the dialog itself, so
 * every label and the button inherit it. The button is the default one and is wired to accept, so
 * both a click on it and Enter close the dialog.
 */
#include "ui/about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("о программе"));
    QFont narrow(QStringLiteral("Arial Narrow"));
    narrow.setPointSize(12);
    narrow.setStretch(QFont::SemiCondensed);
    setFont(narrow);

    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap(QStringLiteral(":/icons/handset.xpm")));
    picture->setFixedSize(32, 32);

    auto* first = new QLabel(QStringLiteral("Программное обеспечение предназначено\nдля создания и обработки "
                                            "путевых точек\nи маршрутов. С помощью него, Вы заранее"),
                             this);
    auto* second = new QLabel(QStringLiteral("сможете спланировать свой маршрут или \nсохранить предыдущие "
                                             "треки на диске\nдля дальнейшего использования.\nВерсия 2.0"),
                              this);
    first->setObjectName(QStringLiteral("aboutText1"));
    second->setObjectName(QStringLiteral("aboutText2"));

    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(first);
    texts->addWidget(second);
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(12);
    // Stretch factor 1 gives the text column all spare width, while the icon keeps its fixed 32 by
    // 32 pixels.
    top->addLayout(texts, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    bottom->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    // Extra height goes here, which keeps the button row at the bottom of the dialog.
    layout->addStretch();
    layout->addLayout(bottom);
    setModal(true);
}
