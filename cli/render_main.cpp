// molvar-cli-render: the render verb on its own. Only drawing needs Qt; keeping it out of
// molvar-cli spares every other verb the start-up of the Qt libraries.
#include "cli/verbs.h"

int main(int argc, char** argv)
{
    return RunRender(argc - 1, argv + 1);
}
