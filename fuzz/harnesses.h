#pragma once

// The fuzzing harnesses: one entry per hand-written parser and the project loader. libFuzzer
// calls them through fuzz_main.cpp; the test suite replays every file kept in
// fuzz/regressions/<name>/ through the same functions, built without libFuzzer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace krt_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct Harness {
    const char* name;
    Entry run;
};

// Every harness, by name.
const std::vector<Harness>& harnesses();

int riff_wav(const std::uint8_t* data, std::size_t size);
int riff_aiff(const std::uint8_t* data, std::size_t size);
int id3v2(const std::uint8_t* data, std::size_t size);
int tag_reader(const std::uint8_t* data, std::size_t size);
int mp3_stream(const std::uint8_t* data, std::size_t size);
int image_facts(const std::uint8_t* data, std::size_t size);
int jpeg_markers(const std::uint8_t* data, std::size_t size);
int mp4_atoms(const std::uint8_t* data, std::size_t size);
int mp4_tagging(const std::uint8_t* data, std::size_t size);
int json_text(const std::uint8_t* data, std::size_t size);
int project(const std::uint8_t* data, std::size_t size);

}  // namespace krt_fuzz
