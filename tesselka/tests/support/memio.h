// Test support: TIFF handles over an in-memory file with fault injection, and a log of the
// messages the library reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tesselka.h"

namespace tiff_test {

// An in-memory file behind the client procedures. Faults: reads or writes beyond a byte budget
// or writes past a size limit come back short, seeks can be made to fail, mapping can be
// refused, the size can be hidden.
struct MemFile {
    std::vector<uint8_t> data;
    uint64_t pos = 0;
    int64_t read_budget = -1;        // bytes still readable; negative: unlimited
    int64_t write_budget = -1;       // bytes still writable; negative: unlimited
    uint64_t max_size = UINT64_MAX;  // the file never grows past this
    bool fail_seek = false;
    bool mappable = true;
    bool hide_size = false;  // the size procedure reports 0, as for a file of unknown size
    int closes = 0;
    int maps = 0;
    int unmaps = 0;
    int reads = 0;

    MemFile() = default;
    explicit MemFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
};

// Opens a handle over f with the procedures below (map and unmap included).
TIFF* open_mem(MemFile* f, const char* mode, const char* name = "mem.tif");

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size);
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size);
toff_t mem_seek(thandle_t h, toff_t off, int whence);
int mem_close(thandle_t h);
toff_t mem_size(thandle_t h);
int mem_map(thandle_t h, void** base, toff_t* size);
void mem_unmap(thandle_t h, void* base, toff_t size);

// One reported message, formatted.
struct Message {
    bool error;  // else a warning
    std::string module;
    std::string text;
};

// Collects every message reported while it lives (the previous handlers come back after).
class MessageLog {
  public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    const std::vector<Message>& all() const { return messages_; }
    void add(Message m) { messages_.push_back(std::move(m)); }
    void clear() { messages_.clear(); }
    // True when some message (error or warning as asked) contains the text.
    bool has_error(const std::string& text) const;
    bool has_warning(const std::string& text) const;
    size_t errors() const;
    size_t warnings() const;
    std::string dump() const;  // every message, for failure output

  private:
    std::vector<Message> messages_;
    TIFFErrorHandler prev_error_;
    TIFFErrorHandler prev_warning_;
    TIFFErrorHandlerExt prev_error_ext_;
    TIFFErrorHandlerExt prev_warning_ext_;
};

// Little helpers to build byte sequences.
void put16(std::vector<uint8_t>& v, uint16_t x, bool big_endian);
void put32(std::vector<uint8_t>& v, uint32_t x, bool big_endian);
void put64(std::vector<uint8_t>& v, uint64_t x, bool big_endian);

}  // namespace tiff_test
