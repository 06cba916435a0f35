// Cuts text that arrives in pieces (a streamed reply) into sentences to
// speak, and takes out what is written for the eye only: code blocks,
// Markdown marks and link addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sidecar::speech {

class SentenceSplitter {
 public:
  // The sentences that `piece` completes.
  std::vector<std::string> feed(std::string_view piece);
  // What is left at the end, as sentences.
  std::vector<std::string> finish();
  // Forgets the unfinished sentence (the reply starts over).
  void drop_unfinished();

 private:
  void take_lines(std::vector<std::string>& out, bool at_end);
  void cut_sentences(std::vector<std::string>& out, bool at_end);

  std::string pending_;  // text not yet cut; starts at a line start when line_start_
  bool line_start_ = true;
  bool in_code_ = false;
  std::string current_;  // the sentence so far, on the current line
};

// The text of one sentence as it is spoken: Markdown emphasis, headings,
// quotes, list marks and link addresses removed. Empty when nothing in it
// can be said.
std::string spoken(std::string_view sentence);

}  // namespace sidecar::speech
