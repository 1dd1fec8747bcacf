/*
 * Finds records of either store by name. OnSearch reads the six collection boxes and the name,
 * converts the name to code page 1251, and fills the list with FindItems' hits; list line k is
 * m_foundItems[k]. accept, reached from the centre button, takes the selected hit's position into
 * m_dLat and m_dLon. It then shows the item by ticking its row in the handset or PC pane, or
 * through MakeFoundItemVisible when no row holds its key. The controls are copied back into the
 * public fields in both paths.
 */
#include "ui/find_point_dlg.h"

#include "mapview/map_painter.h"
#include "mapview/point_search.h"
#include "res/strings.h"
#include "store/cp1251.h"
#include "ui/dialog_units.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// A record's name holds this many characters before its NUL.
constexpr int kNameLength = NAME_SIZE - 1;

// Handset formats come first and PC formats from index 3, each half in waypoint, route, track
// order.
const int kLineFormats[6] = {IDS_FOUND_POINT,       IDS_FOUND_ROUTE,       IDS_FOUND_TRACK,
                             IDS_FOUND_SAVED_POINT, IDS_FOUND_SAVED_ROUTE, IDS_FOUND_SAVED_TRACK};

int LineFormat(const FoundItem& item)
{
    // The kind is counted from ITEM_WAYPOINT and added to the store half's offset.
    return kLineFormats[(item.handset ? 0 : 3) + (item.kind - ITEM_WAYPOINT)];
}

uint32_t KeyOfFound(const FoundItem& item)
{
    // Each record type keeps its pane key in its own treeItem, so the record is cast by kind.
    switch (item.kind) {
    case ITEM_WAYPOINT:
        return static_cast<const Waypoint*>(item.record)->treeItem;
    case ITEM_ROUTE:
        return static_cast<const Route*>(item.record)->treeItem;
    case ITEM_TRACK:
        return static_cast<const Track*>(item.record)->treeItem;
    default:
        return 0;
    }
}

// Showing the chosen item is a tick like one in its pane: the box follows, and on the PC side it is a
// step of the undo history that marks the document.
void ShowFoundItem(const FoundItem& item)
{
    CMainFrame* frame = MainFrame();
    CDataTree* tree = nullptr;
    // With no main frame there is no pane to tick.
    if (frame)
        tree = item.handset ? static_cast<CDataTree*>(frame->HandsetTree())
                            : static_cast<CDataTree*>(frame->LocalTree());
    // TickKey is false when no row holds the key; the item is then made visible directly.
    if (!tree || !tree->TickKey(KeyOfFound(item)))
        MakeFoundItemVisible(item);
}

} // namespace

CFindPointDlg::CFindPointDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Поиск точки"));
    const DialogUnits du(this);
    const auto DialogRect = [&du](int x, int y, int cx, int cy) { return du.Rect(x, y, cx, cy); };
    // The size comes from dialog units, so the layout scales with the dialog's font.
    setFixedSize(DialogRect(0, 0, 341, 185).size());

    m_btnCentre = new QPushButton(QStringLiteral("Установить центр экрана"), this);
    m_btnCentre->setGeometry(DialogRect(17, 164, 124, 14));
    // Enter anywhere but the name field activates the centre button.
    m_btnCentre->setDefault(true);
    m_btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    m_btnClose->setGeometry(DialogRect(195, 164, 77, 14));
    auto* group = new QGroupBox(this);
    group->setGeometry(DialogRect(14, 7, 191, 137));

    struct Box {
        const char* text;
        QRect at;
    };
    // Box i feeds member i in ReadControls; the order here must match that list.
    const Box boxes[6] = {
        {"Точка", DialogRect(19, 20, 77, 10)},
        {"Маршрут", DialogRect(19, 39, 87, 10)},
        {"Трек ", DialogRect(19, 58, 79, 12)},
        {"Сохраненная точка", DialogRect(19, 78, 148, 14)},
        {"Сохраненный маршрут", DialogRect(19, 104, 166, 9)},
        {"Сохраненный трек", DialogRect(19, 124, 149, 10)},
    };
    for (int i = 0; i < 6; ++i) {
        m_checks[i] = new QCheckBox(QString::fromUtf8(boxes[i].text), this);
        m_checks[i]->setGeometry(boxes[i].at);
        // All boxes start ticked, as the public flags do.
        m_checks[i]->setChecked(true);
    }

    m_listResults = new QListWidget(this);
    m_listResults->setGeometry(DialogRect(226, 37, 108, 108));
    m_listResults->setSortingEnabled(false); // line k is m_foundItems[k]
    m_editName = new QLineEdit(this);
    m_editName->setGeometry(DialogRect(237, 14, 48, 14));
    // A longer name could not match any stored name.
    m_editName->setMaxLength(kNameLength);
    auto* label = new QLabel(QStringLiteral("Имя"), this);
    label->setGeometry(DialogRect(210, 15, 28, 8));
    m_btnSearch = new QPushButton(QStringLiteral("Поиск"), this);
    m_btnSearch->setGeometry(DialogRect(288, 14, 46, 11));
    // Neither button becomes the default when focused, so Enter stays with the centre button.
    m_btnSearch->setAutoDefault(false);
    m_btnClose->setAutoDefault(false);

    // Typing the name comes first; one Tab then reaches the hits, whose Enter is the default button.
    setTabOrder(m_editName, m_listResults);
    setTabOrder(m_listResults, m_btnSearch);
    setTabOrder(m_btnSearch, m_checks[0]);
    for (int i = 0; i < 5; ++i)
        setTabOrder(m_checks[i], m_checks[i + 1]);
    setTabOrder(m_checks[5], m_btnCentre);
    setTabOrder(m_btnCentre, m_btnClose);
    // The name field has focus when the dialog opens, so typing starts there.
    m_editName->setFocus(Qt::OtherFocusReason);

    connect(m_btnCentre, &QPushButton::clicked, this, &CFindPointDlg::accept);
    connect(m_btnClose, &QPushButton::clicked, this, &CFindPointDlg::reject);
    connect(m_btnSearch, &QPushButton::clicked, this, &CFindPointDlg::OnSearch);
}

void CFindPointDlg::ReadControls()
{
    // The same order as the boxes: handset point, route, track, then the saved ones.
    int* members[6] = {&m_bPoint, &m_bRoute, &m_bTrack, &m_bSavedPoint, &m_bSavedRoute, &m_bSavedTrack};
    for (int i = 0; i < 6; ++i)
        *members[i] = m_checks[i]->isChecked() ? 1 : 0;
    m_strName = m_editName->text();
}

void CFindPointDlg::OnSearch()
{
    // Old hits go first, so a name that cannot be converted leaves no earlier hits behind.
    m_foundItems.clear();
    m_nFound = 0;
    ReadControls();
    m_listResults->clear();

    std::string wanted;
    // A character the code page lacks cannot be in any stored name.
    const bool storable = Utf8ToCp1251(m_strName.toStdString(), wanted);
    const SearchCollections where{.point = m_bPoint != 0,
                                  .route = m_bRoute != 0,
                                  .track = m_bTrack != 0,
                                  .savedPoint = m_bSavedPoint != 0,
                                  .savedRoute = m_bSavedRoute != 0,
                                  .savedTrack = m_bSavedTrack != 0};
    // A name that cannot be converted skips the search and gives zero hits.
    if (storable)
        m_foundItems = FindItems(where, wanted);
    m_nFound = static_cast<int>(m_foundItems.size());
    // m_nFound stays 0 here, so accept never takes this line for a hit.
    if (m_nFound == 0) {
        // Said in the list itself; the line is no item and cannot be chosen.
        auto* line = new QListWidgetItem(QString::fromUtf8(LoadResString(IDS_POINT_NOT_FOUND)));
        line->setFlags(Qt::NoItemFlags);
        m_listResults->addItem(line);
    }
    for (int k = 0; k < m_nFound; ++k) {
        const char* name = FoundItemName(m_foundItems[k]);
        m_listResults->addItem(QString::fromStdString(
            FormatResString(LineFormat(m_foundItems[k]), NameText(name).toUtf8().constData())));
    }
    // Chosen already, so that "Установить центр экрана" has an item without a click.
    if (m_nFound > 0)
        m_listResults->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void CFindPointDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter in the name searches; elsewhere it stays the default button's.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so it is masked out and counts as plain; Enter with
    // Shift or Ctrl goes to the dialog.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain && focusWidget() == m_editName) {
        OnSearch();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CFindPointDlg::accept()
{
    // The row must fall within the hits and be selected. The not-found line has row 0 while
    // m_nFound is 0, so it leaves m_dLat and m_dLon at 400.
    const int k = m_listResults->currentRow();
    if (k >= 0 && k < m_nFound && m_listResults->currentItem() &&
        m_listResults->currentItem()->isSelected()) {
        // The position is read before the item is shown.
        FoundItemPosition(m_foundItems[k], &m_dLat, &m_dLon);
        ShowFoundItem(m_foundItems[k]);
    }
    // Read back even with no hit, so the caller sees the boxes and the name as they were left.
    ReadControls();
    QDialog::accept();
}
