/*
 * Builds the library's error values and turns them into the sentences shown for them. The factory
 * functions fill only the fields that belong to their kind and leave the rest at their defaults,
 * and text() picks the wording from the kind, adding the stored detail or schema number where
 * there is one.
 */
#include "library/error.hpp"

namespace quav::library {

LibraryError LibraryError::database(std::string sqlite_text) {
  LibraryError e;
  e.kind = LibraryErrorKind::Database;
  e.detail = std::move(sqlite_text);
  return e;
}

// Uses the code's own message when the caller has no better text.
LibraryError LibraryError::file(std::error_code ec) { return file(ec, ec.message()); }

LibraryError LibraryError::file(std::error_code ec, std::string system_text) {
  LibraryError e;
  e.kind = LibraryErrorKind::File;
  e.file_error = ec;
  e.detail = std::move(system_text);
  return e;
}

// Makes a File error, so it takes the same path as a missing file reported by the system.
LibraryError LibraryError::not_found() { return file(std::make_error_code(std::errc::no_such_file_or_directory)); }

LibraryError LibraryError::newer_schema(std::uint32_t version) {
  LibraryError e;
  e.kind = LibraryErrorKind::NewerSchema;
  e.schema = version;
  return e;
}

// Meant for kinds with a fixed sentence; a Database or File error made this way would have an
// empty detail.
LibraryError LibraryError::of(LibraryErrorKind kind) {
  LibraryError e;
  e.kind = kind;
  return e;
}

bool LibraryError::is_not_found() const {
  // Comparing with a condition, not a code, matches both the generic code from not_found() and a
  // system ENOENT.
  return kind == LibraryErrorKind::File &&
         file_error == std::make_error_condition(std::errc::no_such_file_or_directory);
}

std::string LibraryError::text() const {
  // There is no default label, so compilers can warn when a new kind lacks a text. The return
  // after the switch covers values outside the enumeration.
  switch (kind) {
    case LibraryErrorKind::Database: return "library database: " + detail;
    case LibraryErrorKind::File: return "library file: " + detail;
    case LibraryErrorKind::BlankName: return "a name can't be blank";
    case LibraryErrorKind::NotAFile: return "it\u2019s a folder, not a file";
    case LibraryErrorKind::TooLarge: return "it\u2019s over 100 MB, larger than any Guitar Pro file";
    case LibraryErrorKind::NewerSchema:
      return "the library was written by a newer Quavelin (schema " + std::to_string(schema) + ")";
    case LibraryErrorKind::PracticeOutOfRange: return "practice settings out of range";
    case LibraryErrorKind::NotesTooLong: return "notes can be up to 10000 characters long";
    case LibraryErrorKind::TrackSoundOutOfRange: return "a track's sound out of range";
    case LibraryErrorKind::ExerciseOutOfRange: return "an exercise out of range";
    case LibraryErrorKind::RatingOrLogOutOfRange: return "a rating or practice log out of range";
    case LibraryErrorKind::RoutineOutOfRange: return "a routine out of range";
    case LibraryErrorKind::ProgressionOutOfRange: return "a chord progression out of range";
    case LibraryErrorKind::PackInLibrary: return "the pack is in the library already";
    case LibraryErrorKind::FolderNotInLibrary: return "the folder is not in this library";
    case LibraryErrorKind::TuningOutOfRange: return "a tuning out of range";
    case LibraryErrorKind::RetuningOutOfRange: return "a tuning to play in out of range";
  }
  return "library error";
}

std::string library_error_text(const LibraryError& e) { return e.text(); }

}  // namespace quav::library
