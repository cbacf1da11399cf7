#pragma once

#include "common/text.h"

// A download's hold on its temporary path, from before the file is created
// until it is renamed or deleted: two downloads of one name in one entry
// directory never write the same temporary file at once. The second waits
// until the first download has ended and then runs as it would after it.
// Any thread; destruction gives the path back. A holder never waits for
// another download (nor takes a second claim), so every wait ends.
class TemporaryClaim {
 public:
  // Blocks while another claim holds the path.
  explicit TemporaryClaim(const Text& temporary_path);
  ~TemporaryClaim();
  TemporaryClaim(const TemporaryClaim&) = delete;
  TemporaryClaim& operator=(const TemporaryClaim&) = delete;

  // True when the claim had to wait for another download to end.
  bool waited() const { return waited_; }

 private:
  Text path_;
  bool waited_ = false;
};
