// "Источник тайлов...": asks for the URL template of a tile server and refuses one that cannot work.
#pragma once

#include "mapview/basemap.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CTileUrlDlg : public QDialog {
    Q_OBJECT
  public:
    // minZoom..maxZoom: the zooms the server holds; deeper views enlarge the tiles of maxZoom.
    explicit CTileUrlDlg(const QString& urlTemplate, QWidget* parent = nullptr, int minZoom = 0,
                         int maxZoom = DEFAULT_SERVER_MAX_ZOOM);

    // Closes only with a template the basemap can use; otherwise says why under the field and stays open.
    void accept() override;

    // The template as accepted, without surrounding blanks.
    QString Template() const { return m_strTemplate; }
    int MinZoom() const;
    int MaxZoom() const;

    QLineEdit* Edit() const { return m_edit; }
    QLabel* ErrorText() const { return m_error; }
    QPushButton* OkButton() const { return m_okButton; }
    QSpinBox* MinZoomBox() const { return m_minZoom; }
    QSpinBox* MaxZoomBox() const { return m_maxZoom; }

  private:
    QLineEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_okButton = nullptr;
    QSpinBox* m_minZoom = nullptr;
    QSpinBox* m_maxZoom = nullptr;
    QString m_strTemplate;
};
