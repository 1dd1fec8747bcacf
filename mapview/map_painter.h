// The one draw pass of both stores, for the screen, paper and the command line.
#pragma once
