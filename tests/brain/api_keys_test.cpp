/*
 * Checks how API keys are saved, looked up, committed and forgotten, by driving the real functions
 * against a headless credential store and a temporary folder. Each save makes a new account, named
 * from the address's print plus a version, and lists it in the JSON index in that folder. A commit
 * or a later save then prunes the versions that nothing holds any more. Since store and index must
 * agree, the tests compare both after a step, and switch on store faults to see what is undone or
 * left listed. The fake store is shared by the whole process, so the fixture resets it around
 * every test.
 */
#include "brain/api_keys.hpp"

#include "core/locale.hpp"
#include "platform/credentials.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace tovel {
namespace {

namespace fs = std::filesystem;
using headless::CredentialOp;

// A print by itself is also the name of the address's legacy account; versioned accounts are the
// print, a slash and a version.
const std::string kPrint = "deepseek-" + std::string(64, 'a');
const std::string kOther = "custom-" + std::string(64, 'b');
// A key that must never show up outside the credential store.
const std::string kSecret = "sk-SECRET-4f1d9c";

class ApiKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::credentials_reset();
    // mkdtemp writes the final name over the X letters, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tovel-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Several tests end with a store fault still switched on and leave it to this reset to clear
    // it for the next one.
    headless::credentials_reset();
    fs::remove_all(dir_);
  }

  fs::path index_path() const { return dir_ / "credentials.json"; }
  std::string index_file() const { return fixtures::read(index_path()); }
  // The lookup adds an empty record to the local copy when the print has none, so an absent record
  // and an empty one look alike here. Tests that must tell them apart ask the index with
  // contains().
  CredentialRecord record(const std::string& print) {
    CredentialIndex index;
    EXPECT_EQ(credentials_index_read(dir_, index), std::nullopt);
    return index.records[print];
  }
  std::map<std::string, std::string> stored() const { return headless::stored_credentials(kKeyService); }

  // With the default empty in_use nothing protects earlier versions: a second store() for the same
  // print deletes the first version unless it is in the retained list. Tests that want to keep a
  // version pass it in.
  std::string store(const std::string& key, const AccountSet& in_use = {}, const std::string& print = kPrint,
                    const json& draft = json{{"service", "deepseek"}}) {
    std::string account;
    EXPECT_EQ(model_key_store(dir_, print, key, draft, in_use, account), std::nullopt);
    return account;
  }

  // No file below the folder holds the key.
  void expect_no_key_in_files() const {
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_regular_file()) {
        EXPECT_EQ(fixtures::read(entry.path()).find(kSecret), std::string::npos) << entry.path();
      }
  }

  fs::path dir_;
};

TEST(KeyText, TrimsWhiteSpaceAndRefusesBadKeys) {
  // Every refusal gives this one message, whatever is wrong with the key.
  const std::string refused = host_message("host.validKey");
  struct Case {
    std::string text;
    std::optional<std::string> key;  // none: refused
  };
  // White space is cut from the ends first, and what is left is then judged: a tab or line feed at
  // the end is fine, the same character inside the key is refused. For the limit, 8192 letters
  // between two spaces make 8194 bytes and pass, while 8193 letters without spaces do not.
  const Case cases[] = {
      {"  sk-abc\t\n", "sk-abc"},
      {"\u3000\u00a0sk-abc\u2028", "sk-abc"},      // Unicode white space, not only ASCII
      {"密钥-ключ", "密钥-ключ"},
      {" " + std::string(8192, 'k') + " ", std::string(8192, 'k')},  // the limit counts the trimmed key
      {std::string(8193, 'k'), std::nullopt},
      {"", std::nullopt},
      {" \t \u3000", std::nullopt},
      {"sk\nabc", std::nullopt},
      {"sk\u0085abc", std::nullopt},             // C1 control inside the key
      {"sk\x7f", std::nullopt},
      {"sk\xff", std::nullopt},                  // not UTF-8
      {"sk\xed\xa0\x80", std::nullopt},          // an encoded surrogate
  };
  for (const Case& c : cases) {
    // A marker value, to show that the output is written only when the key is accepted.
    std::string out = "untouched";
    const KeyError error = key_text_check(c.text, out);
    if (c.key) {
      EXPECT_EQ(error, std::nullopt) << c.text;
      EXPECT_EQ(out, *c.key);
    } else {
      EXPECT_EQ(error, refused) << c.text;
      EXPECT_EQ(out, "untouched");
    }
  }
}

TEST_F(ApiKeys, KeyForAddressFollowsTheRef) {
  ASSERT_EQ(model_key_save(kPrint, "legacy-key"), std::nullopt);
  ASSERT_EQ(model_key_save(kPrint + "/v1", "versioned-key"), std::nullopt);
  // Starts with a value so that the first lookup has to clear it, not merely leave it alone.
  std::string key = "stale";

  const int calls = headless::credential_calls();
  EXPECT_EQ(model_key_for_address(kPrint, "none", key), std::nullopt);
  EXPECT_EQ(key, "");
  EXPECT_EQ(headless::credential_calls(), calls);  // "none" never asks the store

  // An empty ref means the legacy account, whose name is the bare print.
  EXPECT_EQ(model_key_for_address(kPrint, "", key), std::nullopt);
  EXPECT_EQ(key, "legacy-key");
  EXPECT_EQ(model_key_for_address(kPrint, kPrint + "/v1", key), std::nullopt);
  EXPECT_EQ(key, "versioned-key");
  EXPECT_EQ(model_key_for_address(kPrint, kPrint + "/v2", key), std::nullopt);
  EXPECT_EQ(key, "");  // no entry: no key

  // A versioned ref must be this print followed directly by a slash. The bare print lacks the
  // slash, the print with an extra x would pass a plain prefix comparison, and the last one is
  // shorter than the print.
  for (const std::string& foreign : {kOther + "/v1", kPrint, kPrint + "x/v1", std::string("deepseek-")})
    EXPECT_EQ(model_key_for_address(kPrint, foreign, key), "Key 与当前服务地址不匹配") << foreign;

  headless::set_credential_failing(CredentialOp::Read, true);
  EXPECT_EQ(model_key_for_address(kPrint, "", key), host_message("host.keychainRead"));
  // The read fault is still on, so this also shows that an unavailable store is reported ahead of
  // a failed read.
  headless::set_credentials_unavailable(true);
  EXPECT_EQ(model_key_for_address(kPrint, "", key), host_message("host.keychainOff"));
}

TEST_F(ApiKeys, FirstStoreWritesTheCompactRecord) {
  const json draft = {{"service", "deepseek"}, {"baseUrl", "https://api.example.com"}, {"canSee", false}};
  const std::string account = store("  " + kSecret + " ", {}, kPrint, draft);

  // The version is the saving time padded to 39 digits, the process id and a counter. A 19-digit
  // time thus carries 20 leading zeros, and the number still fits the 64 bits that stoull returns.
  const std::regex form(kPrint + "/([0-9]{39})-" + std::to_string(::getpid()) + "-[0-9]+");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(account, parts, form)) << account;
  const std::uint64_t saved_at = std::stoull(parts[1].str());
  EXPECT_GT(saved_at, 1'700'000'000'000'000'000ull);

  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{account, kSecret}}));  // trimmed
  // Compares the exact text, so the order of the fields, the lack of spaces and the empty retained
  // list are all part of the expected format. The saved_at number equals the time inside the
  // account name, and the draft's keys come out in alphabetical order, not as they were given.
  EXPECT_EQ(index_file(), "{\"records\":{\"" + kPrint + "\":{\"pending\":\"" + account +
                              "\",\"retained\":[],\"saved_at\":" + std::to_string(saved_at) + ",\"accounts\":[\"" +
                              account +
                              "\"],\"draft\":{\"baseUrl\":\"https://api.example.com\",\"canSee\":false,"
                              "\"service\":\"deepseek\"}}}}");
  EXPECT_FALSE(fixtures::has_temp_file(dir_));

  std::optional<std::string> pending;
  EXPECT_EQ(credentials_index_lookup(dir_, kPrint, pending), std::nullopt);
  EXPECT_EQ(pending, account);
  // An address without a record is no error, but it must reset the result, which still holds the
  // account of the lookup before.
  EXPECT_EQ(credentials_index_lookup(dir_, kOther, pending), std::nullopt);
  EXPECT_EQ(pending, std::nullopt);
}

TEST_F(ApiKeys, AccountsOfOneProcessDiffer) {
  const std::string first = store("key-1");
  const std::string second = store("key-2");
  EXPECT_NE(first, second);
  // Takes the text after the last dash, because the print and the process id bring dashes of their
  // own.
  const auto counter = [](const std::string& account) { return std::stoull(account.substr(account.rfind('-') + 1)); };
  // The counter goes up by one for each save, which keeps names apart even if two saves read the
  // same time. It runs on through the process, so only the difference can be checked.
  EXPECT_EQ(counter(second), counter(first) + 1);
}

// One address whose settings use version A: two keys saved in the set-up,
// then the draft applied.
TEST_F(ApiKeys, SetUpKeepsTheKeyInUseUntilTheNewOneIsCommitted) {
  const std::string a = store("key-a");
  // The commit moves a into the retained list, which is what protects it while b and c are tried
  // out.
  ASSERT_EQ(credential_account_check(dir_, kPrint, a, {a}), std::nullopt);
  // Saved only after the first commit, because that commit would already have deleted it. The two
  // saves below leave the legacy account alone; the commit of c removes it.
  ASSERT_EQ(model_key_save(kPrint, "legacy"), std::nullopt);

  const std::string b = store("key-b", {a});
  const std::string c = store("key-c", {a});  // b goes at once: neither pending, retained nor in use
  EXPECT_EQ(record(kPrint).accounts, (std::vector<std::string>{a, c}));
  EXPECT_EQ(record(kPrint).retained, (std::vector<std::string>{a}));
  EXPECT_FALSE(stored().contains(b));
  EXPECT_EQ(stored().at(a), "key-a");

  // Here a is retained already. The commit that follows replaces the retained list with c alone
  // instead of adding to it, and since in_use no longer names a, its key can go.
  ASSERT_EQ(credentials_retain(dir_, {a}), std::nullopt);
  ASSERT_EQ(credential_account_check(dir_, kPrint, c, {c}), std::nullopt);
  const CredentialRecord committed = record(kPrint);
  EXPECT_EQ(committed.retained, (std::vector<std::string>{c}));
  EXPECT_EQ(committed.accounts, (std::vector<std::string>{c}));
  EXPECT_EQ(committed.pending, c);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{c, "key-c"}}));  // a and the legacy key deleted
}

TEST_F(ApiKeys, CommitKeepsAccountsOthersStillUse) {
  ASSERT_EQ(model_key_save(kPrint, "legacy"), std::nullopt);
  const std::string a = store("key-a");
  const std::string b = store("key-b", {a});
  // A backup model still reads the legacy key and the old version.
  ASSERT_EQ(credential_account_check(dir_, kPrint, b, {b, a, kPrint}), std::nullopt);
  // The commit adds the legacy account to the end of the list before pruning. It stays there
  // because in_use names it, just as a does.
  EXPECT_EQ(record(kPrint).accounts, (std::vector<std::string>{a, b, kPrint}));
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(ApiKeys, FailedDeletionStaysListedUntilTheNextPruning) {
  const std::string a = store("key-a");
  headless::set_credential_failing(CredentialOp::Delete, true);
  // Nothing holds a any longer, so this save tries to delete it. The refusal does not make the
  // save fail; a merely stays in the list, so that a later pruning can find it again.
  const std::string b = store("key-b");
  EXPECT_EQ(record(kPrint).accounts, (std::vector<std::string>{a, b}));  // a could not be deleted
  ASSERT_EQ(credential_account_check(dir_, kPrint, b, {b}), std::nullopt);
  // The legacy account is listed too, though no legacy key was ever saved here: a refused deletion
  // keeps the entry whether or not there was a key behind it.
  EXPECT_EQ(record(kPrint).accounts, (std::vector<std::string>{a, b, kPrint}));  // deletions refused

  headless::set_credential_failing(CredentialOp::Delete, false);
  // With deletions working again, a and the legacy account go, while b stays as the version in use
  // and now heads the list.
  store("key-c", {b});  // prunes the same record again
  EXPECT_EQ(record(kPrint).accounts.front(), b);
  EXPECT_FALSE(stored().contains(a));
}

TEST_F(ApiKeys, PruningLeavesAccountsOfOtherAddresses) {
  // A hand-made record that lists an account of another address beside an old version of its own.
  // It also leaves out saved_at and draft, which the reader accepts.
  fixtures::write(index_path(), "{\"records\":{\"" + kPrint + "\":{\"pending\":\"\",\"retained\":[],\"accounts\":[\"" +
                                    kOther + "/x\",\"" + kPrint + "/old\"]}}}");
  ASSERT_EQ(model_key_save(kOther + "/x", "other"), std::nullopt);
  ASSERT_EQ(model_key_save(kPrint + "/old", "old"), std::nullopt);
  const std::string made = store("new");
  // Pruning removes the record's own old version from store and list, but neither deletes the
  // foreign account nor drops it from the list.
  EXPECT_EQ(record(kPrint).accounts, (std::vector<std::string>{kOther + "/x", made}));
  EXPECT_TRUE(stored().contains(kOther + "/x"));
}

TEST_F(ApiKeys, FailedStoreChangesNothing) {
  const std::string a = store("key-a");
  const std::string before = index_file();
  const auto entries = stored();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // The first two faults strike after the key was written, when it is read back for comparison, so
  // the new account has to be deleted again. A failing read is reported there as a failed
  // comparison, not with the message of an ordinary read. The last two fail with the store's own
  // messages.
  const Case cases[] = {
      {"read-back differs", [] { headless::set_credential_writes_altered(true); },
       "Key 写入后核对失败，原配置保留"},
      {"read-back fails", [] { headless::set_credential_failing(CredentialOp::Read, true); },
       "Key 写入后核对失败，原配置保留"},
      {"save refused", [] { headless::set_credential_failing(CredentialOp::Write, true); },
       host_message("host.keySave")},
      {"no keychain", [] { headless::set_credentials_unavailable(true); }, host_message("host.keychainOff")},
  };
  for (const Case& c : cases) {
    c.arrange();
    std::string account = "untouched";
    const KeyError error = model_key_store(dir_, kPrint, kSecret, json{{"service", "deepseek"}}, {a}, account);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(account, "untouched") << c.name;
    // All switches are turned off whichever one the case used, so that each case begins with a
    // working store.
    headless::set_credential_writes_altered(false);
    headless::set_credential_failing(CredentialOp::Read, false);
    headless::set_credential_failing(CredentialOp::Write, false);
    headless::set_credentials_unavailable(false);
    EXPECT_EQ(index_file(), before) << c.name;
    EXPECT_EQ(stored(), entries) << c.name;  // the new version was deleted again
  }
  expect_no_key_in_files();
}

TEST_F(ApiKeys, FailedIndexWriteDeletesTheNewVersion) {
  std::string account;
  // A missing index file reads as an empty index, so the save gets as far as writing the key and
  // fails only when it writes the index. The key must then be deleted, since no record would list
  // it.
  const fs::path missing = dir_ / "no-such-folder";
  EXPECT_EQ(model_key_store(missing, kPrint, kSecret, json(nullptr), {}, account), "创建凭据索引失败");
  EXPECT_TRUE(stored().empty());
}

TEST_F(ApiKeys, CommitRefusals) {
  const std::string a = store("key-a");
  const std::string before = index_file();
  // Three different refusals: the record exists but does not list the account, the address has no
  // record at all, and the account belongs to another address.
  EXPECT_EQ(credential_account_check(dir_, kPrint, kPrint + "/unknown", {}), "缺少凭据版本");
  EXPECT_EQ(credential_account_check(dir_, kOther, kOther + "/v", {}), "缺少凭据索引");
  EXPECT_EQ(credential_account_check(dir_, kPrint, kOther + "/v", {}), "Key 与当前服务地址不匹配");
  const int calls = headless::credential_calls();
  // Neither "none" nor the empty ref names a version, so there is nothing to commit. Both succeed
  // without a call to the store and without pruning, although in_use is empty and a is not
  // protected by it.
  EXPECT_EQ(credential_account_check(dir_, kPrint, "none", {}), std::nullopt);
  EXPECT_EQ(credential_account_check(dir_, kPrint, "", {}), std::nullopt);
  EXPECT_EQ(headless::credential_calls(), calls);
  EXPECT_EQ(index_file(), before);
}

TEST_F(ApiKeys, RetainAddsAccountsOfListRecordsOnly) {
  // A record that has never seen a store (no retained list) is left alone, and
  // nothing is written when nothing was added: the file keeps its own layout.
  const std::string never_stored = "{\n  \"records\": {\"" + kOther + "\": {\"accounts\": [\"" + kOther + "/1\"]}}\n}";
  fixtures::write(index_path(), never_stored);
  ASSERT_EQ(credentials_retain(dir_, {kOther, kOther + "/1"}), std::nullopt);
  EXPECT_EQ(index_file(), never_stored);

  // This save gives kPrint a record with a retained list, so the next call has one record it may
  // add to and one it must leave alone.
  const std::string a = store("key-a");
  // Of the four accounts only the first two belong to kPrint. The third belongs to a record
  // without a retained list, and the last matches no record, as its print has an extra letter
  // before the slash.
  ASSERT_EQ(credentials_retain(dir_, {kPrint + "/z", kPrint, kOther + "/1", kPrint + "x/1"}), std::nullopt);
  EXPECT_EQ(record(kPrint).retained, (std::vector<std::string>{kPrint, kPrint + "/z"}));
  EXPECT_EQ(record(kOther).retained, std::nullopt);
  const std::string after = index_file();
  // The account is retained already, so the second call has nothing to add and leaves the file as
  // it is.
  ASSERT_EQ(credentials_retain(dir_, {kPrint}), std::nullopt);
  EXPECT_EQ(index_file(), after);
}

TEST_F(ApiKeys, ForgetDeletesEveryVersionAndTheRecord) {
  ASSERT_EQ(model_key_save(kPrint, "legacy"), std::nullopt);
  const std::string a = store("key-a");
  const std::string other = store("key-o", {}, kOther);
  // The record lists only a, yet the legacy key goes as well: forgetting deletes the bare print's
  // account in addition to the listed ones.
  ASSERT_EQ(model_key_forget(dir_, kPrint), std::nullopt);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{other, "key-o"}}));
  CredentialIndex index;
  ASSERT_EQ(credentials_index_read(dir_, index), std::nullopt);
  EXPECT_FALSE(index.records.contains(kPrint));
  EXPECT_TRUE(index.records.contains(kOther));

  // No record: only the legacy account.
  ASSERT_EQ(model_key_save(kPrint, "legacy"), std::nullopt);
  ASSERT_EQ(model_key_forget(dir_, kPrint), std::nullopt);
  EXPECT_FALSE(stored().contains(kPrint));
}

TEST_F(ApiKeys, ForgetStopsAtAForeignAccountOrARefusedDeletion) {
  fixtures::write(index_path(), "{\"records\":{\"" + kPrint + "\":{\"accounts\":[\"" + kPrint + "/1\",\"" + kOther +
                                    "/2\",\"" + kPrint + "/3\"]}}}");
  const std::string before = index_file();
  for (const std::string& account : {kPrint + "/1", kOther + "/2", kPrint + "/3"})
    ASSERT_EQ(model_key_save(account, "k"), std::nullopt);
  // Accounts are deleted in list order: /1 goes, /2 belongs to another address and stops the run,
  // /3 is not reached. The index is not rewritten, so it still lists /1; a repeated run can pass
  // over that, because deleting an absent key succeeds.
  EXPECT_EQ(model_key_forget(dir_, kPrint), "凭据索引的地址不符");
  EXPECT_FALSE(stored().contains(kPrint + "/1"));  // deleted before the stop
  EXPECT_TRUE(stored().contains(kPrint + "/3"));
  EXPECT_EQ(index_file(), before);

  // kOther has no record, so the refused deletion is that of its legacy account.
  headless::set_credential_failing(CredentialOp::Delete, true);
  EXPECT_EQ(model_key_forget(dir_, kOther), host_message("host.keyClear"));
}

TEST_F(ApiKeys, LastDraftIsTheNewestOfItsService) {
  const auto draft = [](const char* service, const char* url) { return json{{"service", service}, {"baseUrl", url}}; };
  // Records d and e have the highest time, 99, but d's draft names no service and e's names
  // another one. Of the rest, b and c tie at 9 ahead of a at 5.
  fixtures::write(index_path(), json{{"records",
                                      {{"a", {{"saved_at", 5}, {"draft", draft("deepseek", "https://a")}}},
                                       {"b", {{"saved_at", 9}, {"draft", draft("deepseek", "https://b")}}},
                                       {"c", {{"saved_at", 9}, {"draft", draft("deepseek", "https://c")}}},
                                       {"d", {{"saved_at", 99}, {"draft", {{"baseUrl", "https://d"}}}}},
                                       {"e", {{"saved_at", 99}, {"draft", draft("custom", "https://e")}}}}}}
                                    .dump());
  std::optional<json> found;
  ASSERT_EQ(credentials_last_draft(dir_, "deepseek", found), std::nullopt);
  EXPECT_EQ(found, draft("deepseek", "https://c"));  // same time as b: the later print wins
  // No match is a success with an empty result, so the draft found before must be cleared.
  ASSERT_EQ(credentials_last_draft(dir_, "openai", found), std::nullopt);
  EXPECT_EQ(found, std::nullopt);
}

TEST_F(ApiKeys, IndexReading) {
  CredentialIndex index;
  EXPECT_EQ(credentials_index_read(dir_, index), std::nullopt);  // no file: empty
  EXPECT_TRUE(index.records.empty());

  // Unknown fields, here version and future, are skipped. Missing ones take defaults, where an
  // absent retained list stays distinct from an empty one, which matters to credentials_retain.
  fixtures::write(index_path(), "{\"version\":2,\"records\":{\"p\":{\"pending\":\"p/1\",\"future\":1}}}");
  ASSERT_EQ(credentials_index_read(dir_, index), std::nullopt);
  const CredentialRecord& read = index.records.at("p");
  EXPECT_EQ(read.pending, "p/1");
  EXPECT_EQ(read.retained, std::nullopt);
  EXPECT_TRUE(read.accounts.empty());
  EXPECT_TRUE(read.draft.is_null());

  struct Case {
    std::string text;
    const char* error;
  };
  // Text after the object, a repeated key, a negative time, a wrong type, a byte order mark and
  // cut-off text all count as damage. Bytes that are not UTF-8 are reported as a failed read
  // instead.
  const Case cases[] = {
      {"{\"records\":{}} {}", "凭据索引损坏"},
      {"{\"records\":{},\"records\":{}}", "凭据索引损坏"},
      {"{\"records\":{\"p\":{\"saved_at\":-1}}}", "凭据索引损坏"},
      {"{\"records\":{\"p\":{\"accounts\":\"p/1\"}}}", "凭据索引损坏"},
      {"\xef\xbb\xbf{\"records\":{}}", "凭据索引损坏"},
      {"[1,", "凭据索引损坏"},
      {"{\"records\":{\"p\":{\"pending\":\"\xff\"}}}", "读取凭据索引失败"},
  };
  for (const Case& c : cases) {
    fixtures::write(index_path(), c.text);
    EXPECT_EQ(credentials_index_read(dir_, index), c.error) << c.text;
  }
  fs::remove(index_path());
  // A folder in the file's place exists but cannot be read as a file, and must not pass for the
  // missing file that means an empty index.
  fs::create_directory(index_path());
  EXPECT_EQ(credentials_index_read(dir_, index), "读取凭据索引失败");
}

TEST_F(ApiKeys, DamagedIndexStopsEveryWriterBeforeItActs) {
  fixtures::write(index_path(), "{\"records\":");
  // The unchanged count proves that each function reads the index before it touches the store.
  // Otherwise a save could leave a key that no record lists, or a forget could delete keys and
  // then fail.
  const int calls = headless::credential_calls();
  std::string account;
  EXPECT_EQ(model_key_store(dir_, kPrint, kSecret, json(nullptr), {}, account), "凭据索引损坏");
  EXPECT_EQ(credential_account_check(dir_, kPrint, kPrint + "/1", {}), "凭据索引损坏");
  EXPECT_EQ(credentials_retain(dir_, {kPrint}), "凭据索引损坏");
  EXPECT_EQ(model_key_forget(dir_, kPrint), "凭据索引损坏");
  EXPECT_EQ(headless::credential_calls(), calls);
  EXPECT_EQ(index_file(), "{\"records\":");
}

TEST_F(ApiKeys, KeyKnownFromTheIndexOrTheLegacyAccount) {
  // Starts as true, so that the unknown address has to set it to false.
  bool known = true;
  EXPECT_EQ(credentials_key_known(dir_, kPrint, known), std::nullopt);
  EXPECT_FALSE(known);
  ASSERT_EQ(model_key_save(kPrint, "legacy"), std::nullopt);
  EXPECT_EQ(credentials_key_known(dir_, kPrint, known), std::nullopt);
  EXPECT_TRUE(known);
  store("key-o", {}, kOther);
  ASSERT_EQ(model_key_clear(kOther + "/missing"), std::nullopt);  // deleting nothing succeeds
  // The index answers without the store; a store that fails is a failure,
  // not an unknown key.
  headless::set_credentials_unavailable(true);
  // kOther has a record, so the unavailable store does not matter. kPrint has only its legacy key,
  // so the next call must ask the store and passes on its error.
  EXPECT_EQ(credentials_key_known(dir_, kOther, known), std::nullopt);
  EXPECT_TRUE(known);
  EXPECT_EQ(credentials_key_known(dir_, kPrint, known), host_message("host.keychainOff"));
  headless::set_credentials_unavailable(false);
  headless::set_credential_failing(CredentialOp::Read, true);
  EXPECT_EQ(credentials_key_known(dir_, kPrint, known), host_message("host.keychainRead"));
  // Damage is reported before any record is looked at, even for an address that was known a moment
  // ago.
  fixtures::write(index_path(), "{");
  EXPECT_EQ(credentials_key_known(dir_, kOther, known), "凭据索引损坏");
}

TEST_F(ApiKeys, FailureTextsNeverHoldTheKey) {
  const std::string a = store(kSecret);
  std::vector<KeyError> errors;
  std::string account, key;
  // The line feed inside makes the key itself invalid, the case where a message would be most
  // tempted to quote the input.
  errors.push_back(model_key_store(dir_, kPrint, kSecret + "\n" + kSecret, json(nullptr), {}, account));
  errors.push_back(model_key_store(dir_ / "missing", kPrint, kSecret, json(nullptr), {}, account));
  // In the Read round both calls fail, the save at its comparison. In the Write round only the
  // save fails, because a failed save leaves a in place and it can still be read.
  for (CredentialOp op : {CredentialOp::Read, CredentialOp::Write}) {
    headless::set_credential_failing(op, true);
    errors.push_back(model_key_store(dir_, kPrint, kSecret, json(nullptr), {}, account));
    errors.push_back(model_key_for_address(kPrint, a, key));
    headless::set_credential_failing(op, false);
  }
  headless::set_credential_writes_altered(true);
  errors.push_back(model_key_store(dir_, kPrint, kSecret, json(nullptr), {}, account));
  headless::set_credential_writes_altered(false);
  headless::set_credential_failing(CredentialOp::Delete, true);
  errors.push_back(model_key_forget(dir_, kPrint));
  headless::set_credentials_unavailable(true);
  errors.push_back(model_key_store(dir_, kPrint, kSecret, json(nullptr), {}, account));
  errors.push_back(model_key_for_address(kPrint, a, key));

  for (const KeyError& error : errors) {
    if (!error) continue;  // a read of a working store (the Write round) succeeds
    EXPECT_EQ(error->find(kSecret), std::string::npos) << *error;
    // Looks for the tail alone as well, to catch a message that quotes a shortened key.
    EXPECT_EQ(error->find("4f1d9c"), std::string::npos) << *error;
  }
  // Keeps the loop above from passing on calls that all succeeded. Traced through, nine of the ten
  // calls fail: two before the rounds, three in them and four after; seven is the least accepted.
  EXPECT_GE(std::count_if(errors.begin(), errors.end(), [](const KeyError& e) { return e.has_value(); }), 7);
  expect_no_key_in_files();
}

}  // namespace
}  // namespace tovel
