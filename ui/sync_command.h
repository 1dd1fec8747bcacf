// "Синхронизация": downloads everything the handset holds behind the progress dialog.
#pragma once

class QWidget;

void OnSync(QWidget* parent);
