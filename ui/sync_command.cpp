#include "ui/sync_command.h"

void OnSync(QWidget* /*parent*/) {}
