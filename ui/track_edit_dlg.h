// What the track edit dialogs share: their fields, a complaint line under them, and "ОК" and
// "Отмена". "ОК" closes the dialog only when Check() has nothing to say against the fields.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QDateTimeEdit;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

class CTrackEditDlg : public QDialog {
    Q_OBJECT
  public:
    void accept() override;

    QLabel* ErrorText() const { return m_error; }
    QPushButton* OkButton() const { return m_okButton; }

  protected:
    CTrackEditDlg(int captionId, QWidget* parent);
    // Puts the subclass's fields above the complaint line; once, from its constructor.
    void SetFields(QLayout* fields);
    // Shows a complaint (or, empty, hides it) without closing.
    void Complain(const QString& text);
    // What is wrong with the fields as they are; empty when they can be used.
    virtual QString Check() = 0;
    // A text of the string table.
    static QString Text(int id);
    // A field for a point time, shown as the track's information does it, in UTC and within the years a
    // packed time holds.
    QDateTimeEdit* NewTimeEdit(int64_t unixTime);
    static int64_t UnixTime(const QDateTimeEdit* edit);

  private:
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_okButton = nullptr;
};
