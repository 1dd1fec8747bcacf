#include "mapview/projection.h"
