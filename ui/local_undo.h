// The undo history of the PC store. Every user action that changes g_localStore runs inside a
// CLocalEdit: it notes the store before, and when it ends pushes what changed as one step onto the
// main frame's QUndoStack. Undo and redo put the bytes back and have the pane and the map follow.
#pragma once

#include "store/local_change.h"

#include <QString>
#include <QUndoCommand>

#include <memory>

class QUndoStack;

class CLocalEdit {
  public:
    enum class Kind {
        Change,
        Tick // consecutive ticks of one item merge into one step
    };
    explicit CLocalEdit(QString text, Kind kind = Kind::Change);
    ~CLocalEdit();
    CLocalEdit(const CLocalEdit&) = delete;
    CLocalEdit& operator=(const CLocalEdit&) = delete;

    // The step's name as "Отменить …" shows it, when it is known only after the action.
    void SetText(const QString& text) { m_text = text; }
    // The action was given up: whatever it touched on the way is no step of its own.
    void Discard() { m_before.reset(); }

  private:
    std::unique_ptr<LocalStore> m_before; // null inside another edit: the outer one records
    QString m_text;
    Kind m_kind;
};

// A step's name from the string table, "%s" filled with a record's name (Windows-1251) if given.
QString StepText(int stringId, const char* name = nullptr);

// Whether a CLocalEdit is recording now: the step it pushes marks the document.
bool LocalEditInProgress();

// The main frame's history of the PC store; null while there is no main frame.
QUndoStack* LocalUndoStack();
// Another file in the PC store: no step leads back, and the pane forgets the keys it gave.
void ForgetLocalHistory();
// The PC store as it is now is the one on disk: undoing back to here clears the modified mark.
void MarkLocalHistorySaved();

class CLocalChangeCommand : public QUndoCommand {
  public:
    // The change has been made already: the first redo (from QUndoStack::push) leaves it be.
    CLocalChangeCommand(LocalChange change, const QString& text, bool tick);

    void undo() override;
    void redo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;

    const LocalChange& Change() const { return m_change; }

  private:
    // The panes and the map show the store as it now is.
    void ShowStore() const;

    LocalChange m_change;
    bool m_tick;
    bool m_done = true;
};
