/*
 * Turns counts of items and bytes into progress figures: the bytes per item so far project the
 * bytes still to come, the line speed turns them into seconds left, and TransferText shows the
 * byte figures in kilobytes.
 */
#include "link/transfer_figures.h"

#include "res/strings.h"

#include <algorithm>

TransferFigures EstimateTransfer(int itemsDone, int itemsTotal, uint64_t bytesDone, int speed,
                                 int typicalItemBytes)
{
    TransferFigures f;
    f.itemsTotal = std::max(itemsTotal, 0);
    f.itemsDone = std::clamp(itemsDone, 0, f.itemsTotal);
    f.bytesDone = bytesDone;
    // The average of what has come, else the typical size: 3 items in 135 bytes give 45 bytes an
    // item.
    const uint64_t perItem = f.itemsDone > 0 ? bytesDone / static_cast<uint64_t>(f.itemsDone)
                                             : static_cast<uint64_t>(typicalItemBytes);
    const uint64_t bytesLeft = static_cast<uint64_t>(f.itemsTotal - f.itemsDone) * perItem;
    f.bytesTotal = bytesDone + bytesLeft;
    if (speed > 0) {
        // Ten bits a byte and at least one byte a second: 9600 bit/s gives 960 bytes a second.
        const uint64_t bytesPerSecond = std::max<uint64_t>(static_cast<uint64_t>(speed) / 10, 1);
        // Rounded up and capped at a day, so the int cannot overflow.
        f.secondsLeft = static_cast<int>(
            std::min<uint64_t>((bytesLeft + bytesPerSecond - 1) / bytesPerSecond, 24 * 3600));
    }
    return f;
}

std::string TransferText(const TransferFigures& f)
{
    const auto kb = [](uint64_t bytes) {
        // Rounds up: 1025 bytes show as 2 KB.
        return static_cast<int>(std::min<uint64_t>((bytes + 1023) / 1024, 1 << 30));
    };
    return FormatResString(IDS_TRANSFER_FIGURES, f.itemsDone, f.itemsTotal, kb(f.bytesDone), kb(f.bytesTotal),
                           f.secondsLeft);
}
