#pragma once
// The library's one error type and its fixed texts.
#include <cstdint>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace quav::library {

enum class LibraryErrorKind {
  Database,
  File,
  BlankName,
  NotAFile,
  TooLarge,
  NewerSchema,
  PracticeOutOfRange,
  NotesTooLong,
  TrackSoundOutOfRange,
  ExerciseOutOfRange,
  RatingOrLogOutOfRange,
  RoutineOutOfRange,
  ProgressionOutOfRange,
  PackInLibrary,
  FolderNotInLibrary,
  TuningOutOfRange,
  RetuningOutOfRange,
};

struct LibraryError {
  LibraryErrorKind kind = LibraryErrorKind::Database;
  // Database: SQLite's own text. File: the system's text.
  std::string detail;
  // File: the system error, so callers can tell a missing file from other failures.
  std::error_code file_error;
  // NewerSchema: the file's version.
  std::uint32_t schema = 0;

  static LibraryError database(std::string sqlite_text);
  static LibraryError file(std::error_code ec);
  static LibraryError file(std::error_code ec, std::string system_text);
  static LibraryError not_found();
  static LibraryError newer_schema(std::uint32_t version);
  static LibraryError of(LibraryErrorKind kind);

  // A File error whose cause is a missing file (ENOENT).
  bool is_not_found() const;
  std::string text() const;
  bool operator==(const LibraryError& other) const = default;
};

std::string library_error_text(const LibraryError& e);

template <class T>
using LibResult = Result<T, LibraryError>;
using LibStatus = Result<void, LibraryError>;

inline Err<LibraryError> fail(LibraryErrorKind kind) { return {LibraryError::of(kind)}; }
inline Err<LibraryError> fail(LibraryError e) { return {std::move(e)}; }

}  // namespace quav::library
