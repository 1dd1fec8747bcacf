// The map view: the central widget that draws both stores and serves the map commands.
#pragma once

#include <QWidget>

class CMolvarDoc;

class CMolvarView : public QWidget {
    Q_OBJECT
  public:
    explicit CMolvarView(CMolvarDoc& doc, QWidget* parent = nullptr);

  public slots:
    void OnZoomIn();
    void OnZoomOut();
    void OnSearch();
    void OnPrint();
    void OnPrintPreview();
    void OnPrintSetup();

  signals:
    // Status bar pane texts: 1 longitude, 2 latitude, 3 scale.
    void PaneTextChanged(int pane, const QString& text);

  private:
    CMolvarDoc& m_doc;
};
