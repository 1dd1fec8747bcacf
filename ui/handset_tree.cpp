#include "ui/handset_tree.h"

CHandsetTree::CHandsetTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
}

void CHandsetTree::Rebuild(int /*kind*/)
{
    clear();
}
