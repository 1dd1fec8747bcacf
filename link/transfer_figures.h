// The figures a long handset procedure shows beside its bar: how many items and bytes of the total have
// come, and how long the rest takes at the line speed. The item total is what the handset's counts make
// known; the byte total is estimated from the bytes each item has taken so far.
#pragma once

#include <cstdint>
#include <string>

struct TransferFigures {
    int itemsDone = 0;
    int itemsTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    int secondsLeft = 0;
};

// typicalItemBytes stands in for the bytes of one item until one has come. speed in bits per second
// (10 bits a byte on an 8N1 line); 0 leaves the time unknown (0 s).
TransferFigures EstimateTransfer(int itemsDone, int itemsTotal, uint64_t bytesDone, int speed,
                                 int typicalItemBytes);
// "%d из %d, %d из %d КБ, осталось около %d с".
std::string TransferText(const TransferFigures& figures);
