// process_ending.h: what the Windows entry point tells the platform layer.
#pragma once

/// The process ends with the library loaded: the system has then stopped every other thread,
/// wherever it was, and no later load can follow in this process. Only the Windows backend
/// defines it; the shared object's unload hook has no such moment to tell.
void NoteProcessEnding();
