/*
 * Turns each user edit of g_localStore into one undo step. The outermost CLocalEdit copies the
 * store when it opens, and its destructor diffs that copy against the store and pushes the
 * difference as a CLocalChangeCommand that is already applied. Undo and redo replay the difference
 * on g_localStore and refresh the local pane and the map. Tick steps share one id, so consecutive
 * ones merge.
 */
#include "ui/local_undo.h"

#include "mapview/map_painter.h"
#include "res/strings.h"
#include "store/stores.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"

#include <QUndoStack>

namespace {

// Depth of open CLocalEdit objects: only the one opened at depth zero copies the store, so nested
// edits fall into the outer step.
int g_nOpenEdits = 0;

// One id for every tick step: QUndoStack offers only the step on top to merge with.
constexpr int kTickCommandId = 1;

} // namespace

CLocalEdit::CLocalEdit(QString text, Kind kind) : m_text(std::move(text)), m_kind(kind)
{
    if (g_nOpenEdits++ == 0 && LocalUndoStack())
        m_before = std::make_unique<LocalStore>(g_localStore);
}

CLocalEdit::~CLocalEdit()
{
    // Counted down before any early return, so nested and discarded edits close too.
    --g_nOpenEdits;
    if (!m_before)
        return;
    LocalChange change = LocalChange::Between(*m_before, g_localStore);
    m_before.reset();
    if (change.Empty())
        return;
    if (QUndoStack* stack = LocalUndoStack())
        stack->push(new CLocalChangeCommand(std::move(change), m_text, m_kind == Kind::Tick));
}

QString StepText(int stringId, const char* name)
{
    if (!name)
        return QString::fromUtf8(LoadResString(stringId));
    return QString::fromStdString(FormatResString(stringId, NameText(name).toUtf8().constData()));
}

bool LocalEditInProgress()
{
    return g_nOpenEdits > 0;
}

QUndoStack* LocalUndoStack()
{
    CMainFrame* frame = MainFrame();
    return frame ? frame->UndoStack() : nullptr;
}

void ForgetLocalHistory()
{
    if (CMainFrame* frame = MainFrame()) {
        frame->UndoStack()->clear();
        frame->LocalTree()->ForgetKeys();
    }
}

void MarkLocalHistorySaved()
{
    if (QUndoStack* stack = LocalUndoStack())
        stack->setClean();
}

CLocalChangeCommand::CLocalChangeCommand(LocalChange change, const QString& text, bool tick)
    : m_change(std::move(change)), m_tick(tick)
{
    setText(text);
}

void CLocalChangeCommand::undo()
{
    m_change.Undo(g_localStore);
    ShowStore();
}

void CLocalChangeCommand::redo()
{
    if (m_done) {
        m_done = false;
        return;
    }
    m_change.Redo(g_localStore);
    ShowStore();
}

int CLocalChangeCommand::id() const
{
    return m_tick ? kTickCommandId : -1;
}

bool CLocalChangeCommand::mergeWith(const QUndoCommand* other)
{
    const auto* next = static_cast<const CLocalChangeCommand*>(other);
    // When the two changes cannot be combined, QUndoStack keeps both steps.
    if (!m_change.Absorb(next->m_change))
        return false;
    // Ticked and unticked again: nothing is left to undo.
    setObsolete(m_change.Empty());
    setText(next->text());
    return true;
}

void CLocalChangeCommand::ShowStore() const
{
    CMainFrame* frame = MainFrame();
    if (!frame)
        return;
    // A tick step changes only visibility, so the ticks are synced instead of the tree being
    // rebuilt.
    if (m_tick)
        frame->LocalTree()->SyncTicks();
    else
        frame->LocalTree()->Rebuild(m_change.FirstKind());
    RepaintMap();
}
