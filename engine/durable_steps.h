// When a job's outputs reach the device. A close writes nothing there, so each step below
// waits for what the job has written, in the order that lets a crash at any moment leave
// only a state that joins right: no manifest in force over pieces that are not all on the
// device, and "Finished!!" or "Joined, now enjoy!" only once everything is. A failure of a
// step is the job's failure (Error::DeviceIoError, Error::DiskFull) at the engine's site for it.
#pragma once

#include <functional>

#include "services/errors.h"

namespace brondex {

// A split, in its order: the older manifest put out of force (names_durable), then each
// piece as it is finished (piece_finished), all pieces before the manifest takes its name
// (pieces_durable), the manifest's bytes before it does (file_durable), its name after
// (names_durable).
//
// Starts the write-back of the finished piece open on channel, before it is closed, so the
// device works while the next piece is copied; where the file system's sync cannot report
// a failed write, the piece's bytes are waited for instead.
void piece_finished(int channel, ErrorSite where = {});
// The same for a small piece (engine/small_pieces): its write-back is not started, which
// would cost a call per piece for a few pages that the one sync of the file system before
// the manifest writes out together; only where that sync cannot report a failed write are
// its bytes waited for.
void small_piece_finished(int channel, ErrorSite where = {});
// Waits until every finished piece, bytes and names, is on the device: one sync of the
// file system that holds folder, or of the folder's entries where each piece was waited
// for already.
void pieces_durable(int folder, ErrorSite where = {});

// A join: the joined file's bytes (file_durable) before it is named or, when it is
// completed under its name, before the message; then its name (names_durable). A join that
// writes nothing needs neither.
//
// Waits for the bytes of the file open on channel (the text still buffered included).
void file_durable(int channel, ErrorSite where = {});
// Waits for the names of the held folder. On a failure, undo (when given) is done before
// the failure is raised: what the job has just named is taken out of force again.
void names_durable(int folder, ErrorSite where = {}, const std::function<void()>& undo = {});

}  // namespace brondex
