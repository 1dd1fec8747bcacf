// The tree of the PC store in the "Local PC" pane.
#pragma once

#include <QTreeWidget>

class CLocalTree : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CLocalTree(QWidget* parent = nullptr);
    // Empties the tree, refills it from g_localStore and expands the root of kind (0: none).
    void Rebuild(int kind);
};
