#include "ui/local_tree.h"

CLocalTree::CLocalTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
}

void CLocalTree::Rebuild(int /*kind*/)
{
    clear();
}
