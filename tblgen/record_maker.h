// Makes the generated records: the field values of record k from the name
// tables, the cursors and the random generator, in a fixed order of draws,
// so that one seed always gives the same table.
//
// A record takes a fixed number of draws (kDrawsWithDecimals or
// kDrawsWithoutDecimals) and the cursors move by the last two, so the state
// at any record can be reached without making the records before it
// (skipRecords); that lets stretches of a table be made in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tblgen/settings.h"

namespace orb::tblgen {

// The C run time's linear congruential generator: draws 0..32767.
class CrtRandom {
 public:
  static constexpr std::uint32_t kMultiplier = 214013u;
  static constexpr std::uint32_t kIncrement = 2531011u;

  explicit CrtRandom(std::uint32_t state = 1) : state_(state) {}
  void seed(std::uint16_t s) { state_ = s; }
  std::uint32_t state() const { return state_; }
  unsigned draw() {
    state_ = state_ * kMultiplier + kIncrement;
    return output(state_);
  }
  static unsigned output(std::uint32_t state) { return (state >> 16) & 0x7FFFu; }

 private:
  std::uint32_t state_;
};

// n steps of the generator as one affine map: state -> a * state + c.
struct RandomJump {
  std::uint32_t a = 1, c = 0;
  static RandomJump steps(unsigned n);
  std::uint32_t apply(std::uint32_t state) const { return a * state + c; }
};

inline constexpr unsigned kDrawsWithDecimals = 11;
inline constexpr unsigned kDrawsWithoutDecimals = 10;

// Where the generator stands before a record is made.
struct GeneratorState {
  std::uint32_t random = 0;  // generator state
  std::uint32_t first = 0, last = 0, street = 0, city = 0, state = 0;  // cursors
};

// The state before record 1 for a seed.
inline GeneratorState startState(std::uint16_t seed) { return GeneratorState{seed}; }

// Moves a state past n records without making them.
class RecordSkipper {
 public:
  explicit RecordSkipper(const Settings& settings);
  GeneratorState skip(GeneratorState s, std::uint32_t n) const;

 private:
  RandomJump toStep_;    // record start -> the draw that steps the name cursors
  RandomJump toRecord_;  // record start -> next record start (its last draw steps the state cursor)
};

class RecordMaker {
 public:
  // Makes records from number first on, starting from state s.
  RecordMaker(const Settings& settings, const GeneratorState& s, std::uint32_t first);

  // Fills rec (settings.recordLength() bytes) with the next record; NOTES
  // holds the note text without a memo file and is left blank with one
  // (for the memo reference). Byte 0 is a blank. Then advances the cursors.
  void makeNext(std::uint8_t* rec);

  // The number of the record made last, and its note text (the memo text
  // with a memo file): "This is a test for record " and the number.
  std::uint32_t number() const { return number_; }
  std::string_view noteText() const {
    return {note_.data(), kMemoTextPrefix.size() + static_cast<std::size_t>(digits_)};
  }
  GeneratorState state() const;

  static constexpr std::size_t kMaxNoteText = kMemoTextPrefix.size() + 10;

 private:
  void randomDigits(unsigned range, unsigned n, std::uint8_t* out);  // D(range, n)
  void countUp();  // number_ + 1, kept in decimal in note_ as well
  void advance();

  const Settings& settings_;
  CrtRandom random_;
  std::uint32_t firstAt_, lastAt_, streetAt_, cityAt_, stateAt_;  // cursors
  std::uint32_t number_;
  int digits_ = 0;                         // decimal digits of number_ (0 for number 0)
  std::array<char, kMaxNoteText> note_{};  // prefix, then number_ in decimal
};

}  // namespace orb::tblgen
