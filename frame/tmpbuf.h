// The frame's side of the start-up record: the record built from the frame's settings and
// state, and its writing into the frame's start-up record file. The layout and the codec
// are common/tmpbuf.h, shared with the child programs.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/tmpbuf.h"

namespace kvt {

struct Kvt;

// Writes the record bytes over the start of the file (Windows path), creating it when
// missing. False when it could not be opened or fewer than 456 bytes were written, with the
// Windows error in *err (when given).
bool write_tmpbuf_file(std::string_view win_path, const common::TmpbufBytes& bytes, uint32_t* err = nullptr);

// The frame's record from its settings and state (see tmpbuf.cpp for where each comes from).
common::Tmpbuf make_tmpbuf(const Kvt& k, int haikeichg);
// write_tmpbuf: writes the frame's current record into its start-up record file; a failed
// write shows one box (system-modal, caption one blank): "Write error", the file and the
// system's reason with its number; the frame goes on.
// haikeichg non-zero: white background (colour entry 10 = 0xFFFFFF).
// False when it could not be written (the box that names the file and the reason shown).
bool write_tmpbuf(Kvt& k, int haikeichg);

}  // namespace kvt
