// "Упростить...": thins a PC track to at most N points or to an error in metres, showing the count and
// the true largest deviation as the user types, and the result dashed over the map until it closes.
#pragma once

#include "app/track_simplify.h"
#include "store/records.h"

#include <QDialog>

#include <memory>

class CMolvarView;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSimplifyDlg : public QDialog {
    Q_OBJECT
  public:
    // Works on a copy of track. view, if given, shows the preview while the dialog is open.
    CSimplifyDlg(const Track& track, CMolvarView* view, QWidget* parent = nullptr);
    ~CSimplifyDlg() override;

    // The points to keep, for the values now typed; valid while OkButton() is enabled.
    const Simplification& Result() const { return m_result; }

    QRadioButton* CountChoice() const { return m_countChoice; }
    QRadioButton* ErrorChoice() const { return m_errorChoice; }
    QLineEdit* CountField() const { return m_countField; }
    QLineEdit* ErrorField() const { return m_errorField; }
    // "Останется точек: …", "Наибольшее отклонение: …", and what is wrong with a value (hidden if nothing).
    QLabel* PointsText() const { return m_pointsText; }
    QLabel* DeviationText() const { return m_deviationText; }
    QLabel* ProblemText() const { return m_problemText; }
    QPushButton* OkButton() const { return m_okButton; }

  protected:
    void done(int result) override;

  private:
    // Runs the simplification for the chosen value and shows its figures and preview, or the problem.
    void Recompute();
    void ShowPreview(bool shown);

    std::unique_ptr<Track> m_track;
    CMolvarView* m_view;
    Simplification m_result;
    QRadioButton* m_countChoice = nullptr;
    QRadioButton* m_errorChoice = nullptr;
    QLineEdit* m_countField = nullptr;
    QLineEdit* m_errorField = nullptr;
    QLabel* m_pointsText = nullptr;
    QLabel* m_deviationText = nullptr;
    QLabel* m_problemText = nullptr;
    QPushButton* m_okButton = nullptr;
};
