#include "mapview/map_painter.h"
