#pragma once

#include <cstdint>
#include <memory>
#include <span>

class Spool;

// One gzip member (zlib's deflate with a gzip wrapper), its compressed bytes appended to a
// spool as the plain bytes are given. Members written one after another make one valid gzip
// file, and each can be read alone at its offset. The spool must outlive the member.
// Each thread keeps one deflate state (about 270 KiB) for the members it makes one after
// another, so a member costs no fresh memory; a member made while another is open on the same
// thread has a state of its own.
class GzipMember {
 public:
  explicit GzipMember(Spool& out);
  ~GzipMember();
  GzipMember(const GzipMember&) = delete;
  GzipMember& operator=(const GzipMember&) = delete;

  // False when the spool could not keep the compressed bytes; the member is then useless.
  bool Add(std::span<const uint8_t> bytes);
  // Ends the member (its trailer written); nothing may be added after. False as for Add.
  bool Finish();

 private:
  bool Deflate(std::span<const uint8_t> bytes, int flush);

  struct Stream;
  // The calling thread's deflate state.
  static Stream& ThreadStream();

  Stream* stream_;               // the thread's, or own_
  std::unique_ptr<Stream> own_;  // when the thread's was in use
  Spool& out_;
  bool ok_ = true;
};
