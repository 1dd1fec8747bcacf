// The tree of the PC store in the "HandSet" pane.
#pragma once

#include <QTreeWidget>

class CHandsetTree : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CHandsetTree(QWidget* parent = nullptr);
    // Empties the tree, refills it from g_handsetStore and expands the root of kind (0: none).
    void Rebuild(int kind);
};
