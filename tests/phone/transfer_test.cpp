// Offers, their answers and what arrives through them.
#include "phone/offers.hpp"
#include "phone/outbox.hpp"
#include "phone/receive.hpp"
#include "phone/rules.hpp"
#include "phone/server.hpp"
#include "phone/zip.hpp"
#include "phone/phone_fixture.hpp"

#include <zip.h>

#include <algorithm>
#include <map>

namespace tovel::phone_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A body reader over fixed bytes, handed over in small pieces.
PhoneBodyReader body_of(std::string bytes) {
  // "abcdef" comes as "abc" and "def". The bytes move into the closure, so the reader can outlive
  // its argument, but each view holds only as long as the reader itself. It returns false as soon
  // as the taker refuses a piece, true once all are handed over.
  return [bytes = std::move(bytes)](const std::function<bool(std::string_view)>& take) {
    for (std::size_t at = 0; at < bytes.size(); at += 3)
      if (!take(std::string_view(bytes).substr(at, 3))) return false;
    return true;
  };
}

// Shortens the offer calls for the cases below: take() for offers that must go through, refusal()
// for the reason when they may not, set_max_mb() for the size limit.
class PhoneTransfer : public PhoneFixture {
 protected:
  OfferTaken take(std::vector<Spec> files, std::optional<std::string> text = std::nullopt,
                  Device device = {"phone-1", "Pixel", 0}) {
    auto result = phone_take_offer(*app_, device, std::move(files), std::move(text));
    // The message is evaluated only on failure, when the result does hold a string. The get after
    // it then throws, so the case ends there instead of going on without an offer.
    EXPECT_TRUE(std::holds_alternative<OfferTaken>(result)) << std::get<std::string>(result);
    return std::get<OfferTaken>(result);
  }
  std::string refusal(std::vector<Spec> files, std::optional<std::string> text = std::nullopt) {
    auto result = phone_take_offer(*app_, {"phone-1", "Pixel", 0}, std::move(files), std::move(text));
    // Gives "taken" for an offer that went through, so both outcomes compare in one line. Such an
    // offer stays pending in the app's state.
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "taken";
  }
  void set_max_mb(std::uint64_t max_mb) {
    // Changes one field of the stored record, so the phones and lists already there survive. It is
    // read before the lock is taken, and the lock then covers the write.
    PhoneSettings settings = stored();
    settings.maxMb = max_mb;
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), settings), std::nullopt);
  }
};

TEST_F(PhoneTransfer, OffersAreRefusedWhenEmptyTooManyOrTooBig) {
  // A text of blanks counts as no text.
  EXPECT_EQ(refusal({}, "   "), "Nothing to send.");
  // 501 files is one over the cap, and the text beside them does not save the offer. 500 pass.
  EXPECT_EQ(refusal(std::vector<Spec>(501, Spec{"a.jpg", 1}), "hi"), "Nothing to send.");
  EXPECT_EQ(refusal(std::vector<Spec>(500, Spec{"a.jpg", 1})), "taken");
  // The default of 2048 MB is 2147483648 bytes. A file of exactly that size passes, one byte more
  // is refused, and the message names the first file over the limit, not the largest.
  EXPECT_EQ(refusal({{"ok.mov", 2147483648ULL}}), "taken");
  EXPECT_EQ(refusal({{"a.mov", 10}, {"first.mov", 2147483649ULL}, {"second.mov", 1ULL << 40}}),
            "“first.mov” is over the 2 GB limit in settings.");
  set_max_mb(500);
  // The message speaks in whole gigabytes, and 500 MB, a little under half of one, is told as 1 GB
  // instead of 0.
  EXPECT_EQ(refusal({{"x.zip", 600ULL << 20}}), "“x.zip” is over the 1 GB limit in settings.");
}

TEST_F(PhoneTransfer, APendingOfferAsksInTheBubbleAndTheAnswerReleasesTheWaitingPhone) {
  const std::string long_text(120000, 'w');
  // Each part is longer than what is kept of it: of 120000 characters of text, 80 go to the bubble
  // and 100000 stay with the offer.
  const OfferTaken offer = take({{"IMG_1.jpg", 100}}, long_text, {std::string(100, 'i'), std::string(50, 'n'), 0});
  EXPECT_FALSE(offer.accepted);
  const auto intent = bubble_intent(*app_);
  ASSERT_TRUE(intent);
  EXPECT_EQ((*intent)["mode"], "phone-offer");
  EXPECT_EQ((*intent)["offer"]["id"], offer.id);
  EXPECT_EQ((*intent)["offer"]["text"], std::string(80, 'w'));
  EXPECT_EQ(phone().offers.at(offer.id).text->size(), 100000u);
  EXPECT_EQ(sent("pet", "phone-incoming").size(), 1u);

  // The bubble is visible now: the next offer goes to it as an event.
  take({{"b.pdf", 1}});
  EXPECT_EQ(sent("bubble", "phone-offer").size(), 1u);

  // A wait that runs out gives the state as it stands, Pending. An id that is not held gives
  // nullopt, which is how a caller tells "no answer yet" from "no such offer".
  EXPECT_EQ(phone_wait_offer(*app_, offer.id, 10ms), OfferStatus::Pending);
  EXPECT_EQ(phone_wait_offer(*app_, "never-issued", 10s), std::nullopt);
  auto waiting = std::async(std::launch::async, [&] { return phone_wait_offer(*app_, offer.id, 20s); });
  // Time for the other thread to begin waiting, so that the answer has someone to wake. Should it
  // start late, it still finds Accepted.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "maybe"), std::nullopt);  // any word but reject accepts
  EXPECT_EQ(waiting.get(), OfferStatus::Accepted);
  // A second answer changes nothing and delivers nothing more.
  const auto arrivals = sent("pet", "phone-arrived").size();
  // The late "reject" is no error, since the offer is still held. It only has no effect, where an
  // unknown id gets the message below.
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "reject"), std::nullopt);
  EXPECT_EQ(phone().offers.at(offer.id).status, OfferStatus::Accepted);
  EXPECT_EQ(sent("pet", "phone-arrived").size(), arrivals);
  EXPECT_EQ(phone_answer_offer(*app_, "nope", "accept"), "This transfer has ended.");
}

TEST_F(PhoneTransfer, TrustIsAddedOnceAndATrustedPhoneIsAcceptedAtOnce) {
  const OfferTaken first = take({{"a.jpg", 1}});
  // "trust" accepts this offer and also puts the phone on the list, so the next offer from phone-1
  // arrives already accepted.
  ASSERT_EQ(phone_answer_offer(*app_, first.id, "trust"), std::nullopt);
  const OfferTaken again = take({{"b.jpg", 1}});
  EXPECT_TRUE(again.accepted);
  // The list goes by phone: phone-2 has to be answered for itself.
  const OfferTaken third = take({{"c.jpg", 1}}, std::nullopt, {"phone-2", "Other", 0});
  ASSERT_EQ(phone_answer_offer(*app_, third.id, "trust"), std::nullopt);
  // Three offers, two phones: the second offer from phone-1 adds no second entry.
  ASSERT_EQ(stored().trusted.size(), 2u);
  EXPECT_EQ(stored().trusted[0].id, "phone-1");
  // The device came with a seen time of 0, so the time was set on this side.
  EXPECT_GT(stored().trusted[0].seen, 0u);
}

TEST_F(PhoneTransfer, HelloRewritesTheFileAndTellsThePages) {
  // Even a device with nothing filled in gets the file written, where there was none before.
  phone_hello(*app_, Device{});
  EXPECT_TRUE(fs::exists(phone_json()));
  EXPECT_EQ(sent("*", "phone-connected").at(0), json({{"device", ""}}));
  // A name that is a number makes the whole device unreadable; it is not turned into text.
  EXPECT_EQ(phone_read_device(json::parse(R"({"device": {"id": "x", "name": 3}})")), std::nullopt);
  // The name is cut at 40 characters, not bytes: the first takes 3 bytes in UTF-8 and 39 more
  // follow at one each, 42 bytes in all.
  EXPECT_EQ(phone_clip_device(Device{std::string(100, 'i'), "名" + std::string(60, 'n'), 5}).name.size(), 3u + 39u);
}

TEST_F(PhoneTransfer, UploadsAreStoredWhenAcceptedAndExactlyAsLongAsOffered) {
  // The first name carries folders to climb through and ends like the second, so both the cleaning
  // and the numbering are at work below.
  const OfferTaken offer = take({{"../../x/photo.jpg", 6}, {"photo.jpg", 6}, {"notes.txt", 4}});
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, body_of("abcdef"), 6), "Not accepted on the computer yet.");
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "accept"), std::nullopt);
  // Three files were offered, at 0 to 2, so 3 lies just past the end.
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 3, body_of("abcd"), 4), "This transfer has ended.");

  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, body_of("abcdef"), 6), std::nullopt);
  // No length is announced here, so only the count of bytes that arrive can be held against the 6
  // offered.
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 1, body_of("ghijkl"), std::nullopt), std::nullopt);
  EXPECT_EQ(fixtures::read(received() / "photo.jpg"), "abcdef");
  EXPECT_EQ(fixtures::read(received() / "photo (2).jpg"), "ghijkl");  // never over another file
  EXPECT_EQ(stored().received.size(), 2u);
  EXPECT_EQ(sent("pet", "phone-arrived").back(),
            json({{"path", (received() / "photo (2).jpg").string()}, {"text", false}}));

  // 4 bytes were offered: 3 are too few and 5 too many, and both get the same answer.
  for (const std::string& body : {std::string("abc"), std::string("abcde")})
    EXPECT_EQ(phone_receive_file(*app_, offer.id, 2, body_of(body), std::nullopt), "It didn't finish. Try again.");
  // The body has the right 4 bytes, but the announced 5 contradicts the offer, and that is enough
  // to refuse it.
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 2, body_of("abcd"), 5), "It didn't finish. Try again.");
  for (const auto& entry : fs::directory_iterator(received()))
    EXPECT_FALSE(entry.path().extension() == ".part") << entry.path();
  EXPECT_FALSE(fs::exists(received() / "notes.txt"));
  // The folders in the first name were not followed or made.
  EXPECT_FALSE(fs::exists(dir_.path() / "Downloads" / "x"));
}

TEST_F(PhoneTransfer, OneUploadAtATimeTakesAFileAndAStoredFileIsDone) {
  const OfferTaken offer = take({{"a.bin", 6}, {"b.bin", 6}});
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "accept"), std::nullopt);
  // Lists the unfinished uploads in the folder at the moment of the call, so it can be asked in
  // the middle of one and again at the end.
  const auto part_files = [&] {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(received()))
      if (entry.path().extension() == ".part") parts.push_back(entry.path());
    return parts;
  };
  // A second upload of the same file, while the first one streams.
  std::optional<std::string> beside;
  std::vector<fs::path> parts_meanwhile;
  fs::perms part_mode = fs::perms::unknown;
  // The second upload runs inside the first one's reader, between its two pieces, so they overlap
  // for certain and without timing. It also means that phone_receive_file cannot keep a lock it
  // needs itself while it reads a body: the inner call would hang.
  const PhoneBodyReader first = [&](const std::function<bool(std::string_view)>& take_piece) {
    if (!take_piece("abc")) return false;
    parts_meanwhile = part_files();
    if (!parts_meanwhile.empty()) part_mode = fs::status(parts_meanwhile[0]).permissions();
    beside = phone_receive_file(*app_, offer.id, 0, body_of("xyzxyz"), 6);
    return take_piece("def");
  };
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, first, 6), std::nullopt);
  EXPECT_EQ(beside, "This file is already on its way.");
  // Only the first upload's part is there, and it already has the permissions the finished file
  // will have.
  EXPECT_EQ(parts_meanwhile.size(), 1u);
  EXPECT_EQ(part_mode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fixtures::read(received() / "a.bin"), "abcdef");
  EXPECT_EQ(fs::status(received() / "a.bin").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The finished state outlasts the upload, so a repeat is refused instead of being stored under a
  // numbered name.
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, body_of("xyzxyz"), 6), "This file has already arrived.");

  // A failed upload leaves the file free for the next try.
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 1, body_of("ghi"), std::nullopt), "It didn't finish. Try again.");
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 1, body_of("ghijkl"), 6), std::nullopt);
  EXPECT_EQ(fixtures::read(received() / "b.bin"), "ghijkl");
  // Neither the upload beside the first nor the one after it left a copy.
  EXPECT_FALSE(fs::exists(received() / "a (2).bin"));
  EXPECT_TRUE(part_files().empty());
}

TEST_F(PhoneTransfer, AnUploadUnderAnOfferThatEndsMeanwhileStoresNothing) {
  const OfferTaken offer = take({{"a.bin", 6}});
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "accept"), std::nullopt);
  // All six bytes arrive, but the new code ends the offer halfway. The offer therefore has to be
  // looked at again after the body is read, not just before.
  const PhoneBodyReader renewing = [&](const std::function<bool(std::string_view)>& take_piece) {
    if (!take_piece("abc")) return false;
    phone_new_code(*app_);
    return take_piece("def");
  };
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, renewing, 6), "This transfer has ended.");
  // Empty also means that the part written so far is gone.
  EXPECT_TRUE(fs::is_empty(received()));
  // A later try under it hears what ended it; other refusals keep their own.
  const std::string ended = host_message("phone.page.codeEnded");
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, body_of("abcdef"), 6), ended);
  // An offer made after the new code starts afresh and gets the usual refusal, until the next new
  // code ends it too.
  const OfferTaken pending = take({{"b.bin", 3}}, std::nullopt, {"phone-2", "Other", 0});
  EXPECT_EQ(phone_receive_file(*app_, pending.id, 0, body_of("abc"), 3), "Not accepted on the computer yet.");
  phone_new_code(*app_);
  EXPECT_EQ(phone_receive_file(*app_, pending.id, 0, body_of("abc"), 3), ended);
  EXPECT_EQ(phone_receive_file(*app_, offer.id, 0, body_of("abcdef"), 6), ended) << "a second new code forgets nothing";
  // An id that was not issued does not hear about an ended code. The ids that a code ended are
  // remembered, not guessed from being absent.
  EXPECT_EQ(phone_receive_file(*app_, "never-issued", 0, body_of("abc"), 3), "Not accepted on the computer yet.");
}

TEST_F(PhoneTransfer, OffersExpireAndTheOldestUnacceptedMakeRoomForNewOnes) {
  const auto kept = [&](const std::string& id) { return phone().offers.count(id) == 1; };
  // Used just now: kept; unused for the whole lifetime: forgotten; being
  // uploaded to: kept however long it takes.
  const OfferTaken stale = take({{"old.jpg", 1}});
  const OfferTaken busy = take({{"busy.bin", 6}});
  ASSERT_EQ(phone_answer_offer(*app_, busy.id, "accept"), std::nullopt);
  // Moves the clock one millisecond past the lifetime in the middle of the upload and brings in a
  // new offer. The unused offer goes, while the busy one outlives it although it is just as old.
  const PhoneBodyReader slow = [&](const std::function<bool(std::string_view)>& take_piece) {
    if (!take_piece("abc")) return false;
    headless::advance(std::chrono::milliseconds(kOfferLifetimeMs + 1));
    take({{"new.jpg", 1}});
    return take_piece("def");
  };
  EXPECT_EQ(phone_receive_file(*app_, busy.id, 0, slow, 6), std::nullopt);
  EXPECT_FALSE(kept(stale.id));
  EXPECT_TRUE(kept(busy.id));
  EXPECT_EQ(phone_answer_offer(*app_, stale.id, "accept"), "This transfer has ended.");
  // The upload is over and no longer holds the offer, so another lifetime without use ends it.
  headless::advance(std::chrono::milliseconds(kOfferLifetimeMs + 1));
  take({{"newer.jpg", 1}});
  EXPECT_FALSE(kept(busy.id));

  const OfferTaken accepted = take({{"keep.jpg", 1}});
  ASSERT_EQ(phone_answer_offer(*app_, accepted.id, "accept"), std::nullopt);
  std::vector<std::string> pending;
  // Five more than the limit on top of what is already there: the oldest pending offers give way,
  // and the accepted one stays although it is older than all of these.
  for (std::size_t i = 0; i < kOfferLimit + 5; ++i) pending.push_back(take({{"p.jpg", 1}}).id);
  EXPECT_EQ(phone().offers.size(), kOfferLimit);
  EXPECT_TRUE(kept(accepted.id));
  EXPECT_FALSE(kept(pending.front()));
  EXPECT_TRUE(kept(pending.back()));
  // An offer that was pushed out is like one never issued: the wait has nothing to wait for.
  EXPECT_EQ(phone_wait_offer(*app_, pending.front(), 10s), std::nullopt);
}

TEST_F(PhoneTransfer, AnOverlongBodyIsNotReadToItsEnd) {
  std::size_t handed = 0;
  // Offers 1000 pieces of 4096 bytes, about 4 MB, and counts each before handing it over, so the
  // piece that is refused is counted too.
  const PhoneBodyReader endless = [&handed](const std::function<bool(std::string_view)>& take) {
    const std::string piece(4096, 'z');
    for (int i = 0; i < 1000; ++i) {
      handed += piece.size();
      if (!take(piece)) return false;
    }
    return true;
  };
  const auto stored_at = phone_store_upload(dir_.path(), ".x-0", "big.bin", 10000, endless, std::nullopt);
  // Too long is reported with the same word as too short.
  EXPECT_EQ(std::get<std::string>(stored_at), "short");
  // Two pieces are 8192 bytes and the third makes 12288, past the 10000 expected, so reading has
  // to stop there at the latest.
  EXPECT_LE(handed, 3u * 4096);
  // The body is empty as well, which would be "short". That "length" comes back shows that the
  // announced length is compared first.
  EXPECT_EQ(std::get<std::string>(phone_store_upload(dir_.path(), ".x-0", "a", 10, body_of(""), 11)), "length");
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(PhoneTransfer, AnAcceptedTextIsSavedAndShownWithItsLink) {
  // The blanks around the address matter: the link is shown without them, while the saved file
  // keeps the text exactly as it came.
  const OfferTaken offer = take({}, "  https://example.com/x  \n");
  ASSERT_EQ(phone_answer_offer(*app_, offer.id, "accept"), std::nullopt);
  const auto intent = bubble_intent(*app_);
  ASSERT_TRUE(intent);
  EXPECT_EQ((*intent)["mode"], "phone-text");
  EXPECT_EQ((*intent)["link"], "https://example.com/x");
  const auto arrived = sent("pet", "phone-arrived");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0]["text"], true);
  const fs::path saved = arrived[0]["path"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), received());
  EXPECT_TRUE(saved.filename().string().starts_with("Text from phone "));
  EXPECT_EQ(fixtures::read(saved), "  https://example.com/x  \n");

  const OfferTaken plain = take({}, "two words");
  ASSERT_EQ(phone_answer_offer(*app_, plain.id, "accept"), std::nullopt);
  // A text that is not a link is shown with a null link.
  EXPECT_EQ((*bubble_intent(*app_))["link"], nullptr);
}

TEST_F(PhoneTransfer, DiscardForgetsOnlyReceivedFilesAndTrashesOnlyInsideTheFolder) {
  fixtures::write(received() / "in.jpg", "1");
  fixtures::write(dir_.path() / "elsewhere" / "old.jpg", "2");
  PhoneSettings settings;
  settings.discard = "trash";
  // One file inside the folder, one received into another place, and one that is not discarded
  // below and has to stay on the list.
  settings.received = {(received() / "in.jpg").string(), (dir_.path() / "elsewhere" / "old.jpg").string(), "/kept"};
  {
    auto hold = phone_json_lock();
    ASSERT_EQ(phone_write_settings(phone_json(), settings), std::nullopt);
  }
  // The last path was not received, so nothing is done about it. The first two both leave the
  // list, but only the one inside the folder goes to the trash.
  phone_discard_received(*app_, {settings.received[0], settings.received[1], (dir_.path() / "dropped.png").string()});
  EXPECT_EQ(stored().received, std::vector<std::string>{"/kept"});
  EXPECT_EQ(headless::trashed_paths(), std::vector<std::string>{settings.received[0]});
}

TEST_F(PhoneTransfer, TheOutboxKeepsTheNewestFiftyAndWakesTheDesk) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    paths.push_back((dir_.path() / ("f" + std::to_string(i) + ".txt")).string());
    fixtures::write(paths.back(), "x");
  }
  // Stands in for the pet's held files. It refers to the local list and reads it at each call, so
  // paths added later count as held, and it has to be taken back before the list goes out of
  // scope.
  phone_set_held_paths([&paths](App&) { return held_now(paths); });
  // Asks from version 0 with nothing sent yet, so it waits until the send raises the version to 1
  // and wakes it.
  auto poll = std::async(std::launch::async, [&] { return phone_desk_listing(*app_, 0, 20s); });
  std::this_thread::sleep_for(20ms);
  json result;
  ASSERT_EQ(phone_send_files(*app_, paths, result), std::nullopt);
  const json listing = poll.get();
  EXPECT_EQ(listing["version"], 1);
  // Newest first: f59 leads and f0 to f9 have fallen off, though the result still counts all 60 as
  // sent.
  ASSERT_EQ(listing["items"].size(), 50u);
  EXPECT_EQ(listing["items"][0]["name"], "f59.txt");
  EXPECT_EQ(listing["items"][0]["text"], "x");
  EXPECT_EQ(result["sent"], 60);
  EXPECT_EQ(result["open"], false);  // no server ran: the send started one
  EXPECT_TRUE(phone().server);

  const std::string old_id = listing["items"][0]["id"];
  // One path the pet does not hold refuses the whole send.
  EXPECT_EQ(phone_send_files(*app_, {paths[59], (dir_.path() / "not-held").string()}, result),
            host_message("files.notHanded"));
  // The id still leads to its file: had the refused send gone through for the held path, the entry
  // would have a new id by now.
  ASSERT_TRUE(phone_outbox_path(*app_, old_id));
  EXPECT_EQ(phone_outbox_path(*app_, old_id)->path, paths[59]);
  // Sending a path again replaces its entry: the old id stops working and the list stays at 50
  // instead of dropping another file.
  ASSERT_EQ(phone_send_files(*app_, {paths[59]}, result), std::nullopt);
  EXPECT_EQ(result["sent"], 1);
  EXPECT_EQ(result["open"], true);  // it runs, and a phone page asked for the desk just now
  EXPECT_EQ(phone_outbox_path(*app_, old_id), std::nullopt);
  EXPECT_EQ(stored().sent.size(), 50u);
  paths.push_back(dir_.path().string());  // held, but a folder
  // Being held passes the first check, so the folder fails at the second one and gets another
  // message.
  EXPECT_EQ(phone_send_files(*app_, {dir_.path().string()}, result), "The chosen files are no longer there.");
  phone_set_held_paths(nullptr);
  phone_close_server(*app_);
}

// The desk's archive of held files whose own names would climb out of the
// folder it is extracted into, break a line or hide their ending, read back
// as another program reads it.
TEST_F(PhoneTransfer, TheDeskArchiveNamesHeldFilesAsUploadsAreNamed) {
  // The name on disk, then the name in the archive. On this platform a backslash, a newline and
  // the override are ordinary parts of a file name, so each is one file in the folder. The newline
  // becomes an underscore, while the override is dropped.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"..\\..\\zipevil.txt", "zipevil.txt"},
      {"line\nbreak.txt", "line_break.txt"},
      {"\u202Etxt.exe", "txt.exe"},
      {"plain.txt", "plain.txt"},
  };
  std::vector<std::string> paths;
  for (const auto& [name, cleaned] : files) {
    paths.push_back((dir_.path() / name).string());
    // The content names the entry it belongs to, so data stored under the wrong name shows in the
    // comparison.
    fixtures::write(paths.back(), "from " + cleaned);
  }
  phone_set_held_paths([&paths](App&) { return held_now(paths); });
  json result;
  ASSERT_EQ(phone_send_files(*app_, paths, result), std::nullopt);
  // The outbox has its entries by now, and the archive is made from those without asking for the
  // held files again.
  phone_set_held_paths(nullptr);
  phone_close_server(*app_);

  std::string archive;
  ASSERT_EQ(phone_write_zip(zip_sink_to([&archive](std::string_view bytes) -> std::optional<std::string> {
                              archive.append(bytes);
                              return std::nullopt;
                            }),
                            phone_outbox_pick(*app_, {})),
            std::nullopt);

  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the bytes with the string, so it must live until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  // ZIP_CHECKCONS has libzip refuse an archive whose records disagree with each other. Once
  // opened, the archive owns the source, and zip_close frees both.
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr) << zip_error_strerror(&error);
  std::map<std::string, std::string> read;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    // The raw flag gives the name's bytes as stored, with no conversion that could hide a wrong
    // one.
    const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(file, nullptr) << name;
    char bytes[64];
    const zip_int64_t got = zip_fread(file, bytes, sizeof bytes);
    zip_fclose(file);
    // A failed read gives -1, which is taken as empty content and so differs from what is
    // expected. The longest content here is well under 64 bytes.
    read[name] = std::string(bytes, static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
  }
  zip_close(zip);
  zip_error_fini(&error);

  std::map<std::string, std::string> expected;
  for (const auto& [name, cleaned] : files) expected[cleaned] = "from " + cleaned;
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace tovel::phone_test
