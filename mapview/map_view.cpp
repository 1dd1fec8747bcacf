/*
 * Constructs the map view bound to its document and defines the slots that the map commands are
 * declared as.
 */
#include "mapview/map_view.h"

CMolvarView::CMolvarView(CMolvarDoc& doc, QWidget* parent) : QWidget(parent), m_doc(doc) {}

void CMolvarView::OnZoomIn() {}
void CMolvarView::OnZoomOut() {}
void CMolvarView::OnSearch() {}
void CMolvarView::OnPrint() {}
void CMolvarView::OnPrintPreview() {}
void CMolvarView::OnPrintSetup() {}
