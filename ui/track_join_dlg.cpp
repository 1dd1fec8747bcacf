/*
 * Lists every track of the store except the one at slot, each shown as its name with its point
 * count and carrying its store index as item data. Check accepts only a selected row whose points,
 * added to the slot track's, stay within MAX_TRACK_POINTS, and only then records that index for
 * ChosenSlot. A double click goes straight to accept.
 */
#include "ui/track_join_dlg.h"

#include "mapview/map_painter.h"
#include "res/strings.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

CTrackJoinDlg::CTrackJoinDlg(const LocalStore& store, int slot, QWidget* parent)
    : CTrackEditDlg(IDS_JOIN_CAPTION, parent), m_store(store), m_nSlot(slot)
{
    auto* prompt = new QLabel(QString::fromStdString(FormatResString(
                                  IDS_JOIN_PROMPT, NameText(store.tracks[slot].name).toUtf8().constData())),
                              this);
    prompt->setWordWrap(true);
    m_list = new QListWidget(this);
    prompt->setBuddy(m_list);
    // Rows skip slot, so a row number is not a store index. With slot 1 of three tracks, rows 0
    // and 1 hold tracks 0 and 2, which is why each item keeps its index as UserRole data.
    for (int i = 0; i < store.nTracks; ++i) {
        if (i == slot)
            continue;
        const Track& t = store.tracks[i];
        auto* item =
            new QListWidgetItem(QStringLiteral("%1 (%2)").arg(NameText(t.name)).arg(t.pointCount), m_list);
        item->setData(Qt::UserRole, i);
    }
    auto* order = new QLabel(Text(IDS_JOIN_ORDER), this);
    order->setWordWrap(true);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CTrackJoinDlg::accept);
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { Complain(QString()); });

    auto* fields = new QVBoxLayout;
    fields->addWidget(prompt);
    fields->addWidget(m_list);
    fields->addWidget(order);
    SetFields(fields);
}

QString CTrackJoinDlg::Check()
{
    const QListWidgetItem* item = m_list->currentItem();
    // A current item can exist while nothing is selected, so both are required before a choice
    // counts.
    if (!item || !item->isSelected())
        return Text(IDS_JOIN_NONE_CHOSEN);
    const int chosen = item->data(Qt::UserRole).toInt();
    // Said here, so that another track can be chosen instead.
    const int total = std::clamp(m_store.tracks[m_nSlot].pointCount, 0, MAX_TRACK_POINTS) +
                      std::clamp(m_store.tracks[chosen].pointCount, 0, MAX_TRACK_POINTS);
    if (total > MAX_TRACK_POINTS)
        return QString::fromStdString(FormatResString(IDS_JOIN_TOO_LONG, total, MAX_TRACK_POINTS));
    m_nChosen = chosen;
    return QString();
}
