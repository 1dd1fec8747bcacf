/*
 * Hands out the run's one document, made on its first call.
 */
#include "ui/document.h"

CMolvarDoc& TheDocument()
{
    static CMolvarDoc doc;
    return doc;
}
