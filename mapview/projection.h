// Plain latitude/longitude projection with a fixed table of scales. No Qt.
#pragma once
