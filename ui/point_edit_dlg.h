// "Св-ва точки": creates or edits a waypoint and checks what was typed. The caller fills the members,
// runs the dialog and, when it ends with OK, takes m_point back.
#pragma once

#include "store/records.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;

class CPointEditDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CPointEditDlg(QWidget* parent = nullptr);

    // The members for a new point: empty name, "E" and "N", every number 0, m_point all zero.
    void SetNewPoint();
    // A new point's position, shown as magnitudes with their hemisphere letters.
    void SetNewPosition(double lat, double lon);
    // The members for editing a copy of a record: magnitudes with their hemisphere letters.
    void SetPoint(const Waypoint& w);

    Waypoint m_point{};
    int32_t m_nSymbol = 0;
    QString m_strName;
    QString m_strEastWest;
    QString m_strNorthSouth;
    float m_fAltitude = 0;
    double m_dLatitude = 0;
    double m_dLongitude = 0;

    // The controls, for tests.
    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* AltitudeEdit() const { return m_pAltitude; }
    QLineEdit* SymbolEdit() const { return m_pSymbol; }
    QLineEdit* LongitudeEdit() const { return m_pLongitude; }
    QLineEdit* LatitudeEdit() const { return m_pLatitude; }
    QComboBox* EastWestBox() const { return m_pEastWest; }
    QComboBox* NorthSouthBox() const { return m_pNorthSouth; }
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* CancelButton() const { return m_pCancel; }

  public slots:
    // "Сохр": checks the input and, when it is sound, writes m_point and ends with OK.
    void OnSave();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void LoadControls();
    // Controls into members in the exchange order; false after the first refusal (already shown).
    bool SaveControls();
    // The position as the four controls show it, to tell whether the user changed it.
    QString ShownPosition() const;

    QLineEdit* m_pName = nullptr;
    QLineEdit* m_pAltitude = nullptr;
    QLineEdit* m_pSymbol = nullptr;
    QLineEdit* m_pLongitude = nullptr;
    QLineEdit* m_pLatitude = nullptr;
    QComboBox* m_pEastWest = nullptr;
    QComboBox* m_pNorthSouth = nullptr;
    QPushButton* m_pSave = nullptr;
    QPushButton* m_pCancel = nullptr;
    bool m_bLoaded = false;
    // The name as the record held it; saved unchanged, it keeps the record's own bytes.
    QString m_strLoadedName;
    bool m_bEditing = false;
    QString m_strShownPosition;
};
