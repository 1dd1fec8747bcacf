// "Поиск точки": finds waypoints, routes and tracks of either store by name and hands the chosen
// item's position back to the view.
#pragma once

#include "mapview/point_search.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CFindPointDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CFindPointDlg(QWidget* parent = nullptr);

    // The first three search the handset store, the "saved" ones the PC store.
    int m_bPoint = 1;
    int m_bRoute = 1;
    int m_bTrack = 1;
    int m_bSavedPoint = 1;
    int m_bSavedRoute = 1;
    int m_bSavedTrack = 1;
    QString m_strName;
    // The last search's hits: line k of the list is m_foundItems[k].
    std::vector<FoundItem> m_foundItems;
    int m_nFound = 0;
    // 400 means no item was chosen.
    double m_dLat = 400.0;
    double m_dLon = 400.0;

    QCheckBox* CheckBox(int index) const { return m_checks[index]; }
    QLineEdit* NameEdit() const { return m_editName; }
    QListWidget* Results() const { return m_listResults; }
    QPushButton* SearchButton() const { return m_btnSearch; }
    QPushButton* CentreButton() const { return m_btnCentre; }
    QPushButton* CloseButton() const { return m_btnClose; }

  public slots:
    void OnSearch();
    void accept() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ReadControls();

    QCheckBox* m_checks[6] = {};
    QLineEdit* m_editName = nullptr;
    QListWidget* m_listResults = nullptr;
    QPushButton* m_btnSearch = nullptr;
    QPushButton* m_btnCentre = nullptr;
    QPushButton* m_btnClose = nullptr;
};
