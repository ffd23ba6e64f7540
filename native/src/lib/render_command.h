#pragma once
// `quillmere-dedad render`: drives the real renderer through the headless surface with a
// simulated clock, no window needed, and writes PNG frames and a JSON summary. Users make stills
// and clips with it; developers look at the picture and measure.

namespace qd {

// argv[0] is "render". Returns 0 on success, 1 when the GPU cannot be opened, 2 on bad options
// (message on stderr, no files left behind).
int runRenderCommand(int argc, char** argv);

}  // namespace qd
