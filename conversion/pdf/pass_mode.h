#pragma once

// How a pass was started, which decides what it waits for and what it takes again. By hand (a click,
// the command line): every PDF, and one with its end marker at once. Hourly (the window's timer): only
// PDFs without a newer TIFF and settled, no failure tried again unchanged. NewOnly (the command line's
// --new-only): by the hourly pass's rules, once; a PDF still being written waits for the next run.
// Watched (a hot folder): by the hourly pass's rules, but a PDF seen settled needs no settle time, and
// one still being written is taken again at its next event or look.
enum class PassMode
{
    ByHand,
    Hourly,
    NewOnly,
    Watched,
};
