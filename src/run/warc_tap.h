#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/exchange_tap.h"

class WarcWriter;

// The run's WARC capture (archive-mirror --warc): the exchange tap that puts
// every exchange of the run into the WARC files of a WarcWriter. Main thread:
// made before the run's first connection, Close after its last.
class WarcCapture : public ExchangeTap {
 public:
  // Opens the writer over the archive directory ("" for the current one) and
  // installs the tap; none when the writer cannot be opened (it has said why).
  static std::unique_ptr<WarcCapture> Start(const std::string& archive_dir,
                                            const std::string& stamp,
                                            std::vector<std::string> arguments);
  ~WarcCapture() override;

  std::unique_ptr<Capture> Begin(std::string_view target_uri, std::string_view peer,
                                 std::string request,
                                 std::chrono::system_clock::time_point sent) override;

  // Uninstalls the tap and closes the files; false when any WARC write of
  // the run failed.
  bool Close();

 private:
  explicit WarcCapture(std::unique_ptr<WarcWriter> writer);
  std::unique_ptr<WarcWriter> writer_;
};
