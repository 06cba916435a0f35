#include "brain/model_service.hpp"

#include "brain/api_keys.hpp"
#include "brain/companion_fixture.hpp"
#include "pets/sprite_fixtures.hpp"
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tovel;

namespace {

class ModelServiceEnglish : public fixtures::EnglishTest {};

// ---- URL parsing ----

struct UrlCase {
  const char* input;
  const char* href;  // nullptr: not an absolute URL
};

TEST(UrlParse, SerialisesLikeBrowsers) {
  const UrlCase cases[] = {
      {"https://Example.COM/a/./b/../c", "https://example.com/a/c"},
      {"HTTP://LOCALHOST:80/v1", "http://localhost/v1"},
      {"https://h:0443", "https://h/"},
      {"wss://h:443/x", "wss://h/x"},
      {"ftp://h:21", "ftp://h/"},
      {"https://h:8443/", "https://h:8443/"},
      {"http://h:/x", "http://h/x"},
      {"  https://h/\tv\n1 \r\n", "https://h/v1"},
      {"https:example.com", "https://example.com/"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"http://h/a b/%2e%2E/c", "http://h/c"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/x/..", "http://h/"},
      {"http://%41.com", "http://a.com/"},
      {"https://bücher.de/", "https://xn--bcher-kva.de/"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},
      // IPv4 in its number forms, and the limits of each part.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1./", "http://127.0.0.1/"},
      {"http://1.2.3.4.5/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.16777216/", nullptr},
      {"http://1.2.08/", nullptr},
      // IPv6: compressed, lower case, embedded IPv4.
      {"http://[0:0:0:0:0:0:0:1]:8080/x", "http://[::1]:8080/x"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      // Credentials, query and fragment are kept as written.
      {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://@h/", "http://h/"},
      {"https://h/?", "https://h/?"},
      {"https://h/#", "https://h/#"},
      {"https://h/p?q='1'#f g", "https://h/p?q=%271%27#f%20g"},
      // Failures.
      {"https://", nullptr},
      {"http://user@/", nullptr},
      {"https://exa mple.com", nullptr},
      {"http://h:65536/", nullptr},
      {"http://h:8a/", nullptr},
      {"http://xn--zz.com/", nullptr},
      {"127.0.0.1:11434/v1", nullptr},
      {"/v1", nullptr},
      {"", nullptr},
      // Other schemes.
      {"localhost:11434/v1", "localhost:11434/v1"},
      {"mailto:a@b", "mailto:a@b"},
      {"foo://Host/x?q#f", "foo://Host/x?q#f"},
      {"foo://h", "foo://h"},
      {"file:///etc/x", "file:///etc/x"},
      {"file://localhost/etc", "file:///etc"},
  };
  for (const UrlCase& c : cases) {
    std::optional<Url> url = url_parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParse, PartsOfTheRecord) {
  std::optional<Url> url = url_parse("HTTPS://me:secret@[::1]:9/a/b?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->host_kind, UrlHostKind::IPv6);
  EXPECT_EQ(url->port, 9);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "");
  EXPECT_EQ(url->fragment, "");

  std::optional<Url> opaque = url_parse("localhost:11434/v1");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_FALSE(opaque->host);
  EXPECT_TRUE(opaque->opaque_path);
}

// ---- Address check ----

struct EndpointCase {
  const char* input;
  const char* normalised;  // nullptr: fails with `message`
  const char* message;
};

TEST_F(ModelServiceEnglish, EndpointCheckTable) {
  const char* kFull = "Please enter the full service address";
  const char* kParts = "Enter only the scheme, host and path";
  const char* kHttps = "Remote services need HTTPS. Local services can use HTTP";
  const EndpointCase cases[] = {
      {"  https://API.Example.com/v1/ \u3000", "https://api.example.com/v1", nullptr},
      {"https://api.example.com", "https://api.example.com", nullptr},
      {"https://api.example.com:443//", "https://api.example.com", nullptr},
      {"https://api.example.com:8443/v1", "https://api.example.com:8443/v1", nullptr},
      {"HTTP://LOCALHOST:11434/V1", "http://localhost:11434/V1", nullptr},
      {"http://127.8.9.10/v1", "http://127.8.9.10/v1", nullptr},
      {"http://[::1]:1234/v1", "http://[::1]:1234/v1", nullptr},
      {"http://[0::1]/", "http://[::1]", nullptr},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080", nullptr},
      {"", nullptr, kFull},
      {" \t\u00a0", nullptr, kFull},
      {"127.0.0.1:11434/v1", nullptr, kFull},
      {"api.example.com/v1", nullptr, kFull},
      {"https://", nullptr, kFull},
      {"localhost:11434/v1", nullptr, kParts},
      {"https://user@api.example.com", nullptr, kParts},
      {"https://:pw@api.example.com", nullptr, kParts},
      {"https://api.example.com/v1?", nullptr, kParts},
      {"https://api.example.com/v1?key=1", nullptr, kParts},
      {"https://api.example.com/v1#", nullptr, kParts},
      {"file:///etc/passwd", nullptr, kParts},
      {"http://192.168.1.5/v1", nullptr, kHttps},
      {"http://localhost.example.com/v1", nullptr, kHttps},
      {"http://[::2]/", nullptr, kHttps},
      {"ftp://localhost/", nullptr, kHttps},
      {"ws://localhost/", nullptr, kHttps},
  };
  for (const EndpointCase& c : cases) {
    std::string out = "untouched";
    std::optional<std::string> error = endpoint_check(c.input, out);
    if (c.normalised) {
      EXPECT_EQ(error, std::nullopt) << c.input;
      EXPECT_EQ(out, c.normalised) << c.input;
    } else {
      EXPECT_EQ(error, c.message) << c.input;
      EXPECT_EQ(out, "untouched") << c.input;
    }
  }
}

TEST(ServiceAddressPrint, HashesTheAddressWithoutTrailingSlashes) {
  // SHA-256 of "https://api.example.com/v1".
  const std::string print = service_address_print("openai", "https://api.example.com/v1");
  EXPECT_EQ(print, "openai-53aee2ca762b9729196afeefd22bd5abdcbdf87a0f29cc0dd2f6902a22e73e4f");
  EXPECT_EQ(print, service_address_print("openai", "https://api.example.com/v1///"));
  EXPECT_NE(print, service_address_print("openai", "https://api.example.com/v1/x"));
  EXPECT_NE(print, service_address_print("custom", "https://api.example.com/v1"));
  // The service is not hashed, and an empty address still has a print.
  EXPECT_EQ(service_address_print("custom", ""),
            "custom-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(service_address_print("custom", "/"), service_address_print("custom", ""));
}

// ---- The service table ----

TEST_F(ModelServiceEnglish, ServiceTableRows) {
  json row;
  ASSERT_EQ(provider_table_row("ollama", row), std::nullopt);
  EXPECT_EQ(row, json::parse(R"({"label":"Ollama · 本机","baseUrl":"http://localhost:11434/v1",
                                  "protocol":"openai-completions","keyRequired":false})"));
  ASSERT_EQ(provider_table_row("custom", row), std::nullopt);
  EXPECT_EQ(row["baseUrl"], "");
  EXPECT_EQ(row["protocol"], "openai-completions");
  EXPECT_EQ(row["keyRequired"], false);
  ASSERT_EQ(provider_table_row("openai", row), std::nullopt);
  EXPECT_EQ(row["baseUrl"], kOpenAiBaseUrl);
  EXPECT_EQ(row["protocol"], "openai-responses");

  EXPECT_EQ(provider_table_row("OpenAI", row), "Unknown model service");
  EXPECT_EQ(provider_table_row("", row), "Unknown model service");
  EXPECT_EQ(provider_table_row("search-brave", row), "Unknown model service");
}

TEST(ServiceTable, EveryFixedAddressPassesTheAddressCheck) {
  const char* keys[] = {"deepseek", "qwen-cn", "qwen-intl", "moonshotai-cn", "moonshotai", "glm",       "minimax-cn",
                        "minimax",  "openai",  "anthropic", "google",        "openrouter", "ollama",    "lmstudio"};
  for (const char* key : keys) {
    json row;
    ASSERT_EQ(provider_table_row(key, row), std::nullopt) << key;
    std::string normalised;
    EXPECT_EQ(endpoint_check(row["baseUrl"].get<std::string>(), normalised), std::nullopt) << key;
    EXPECT_EQ(normalised, row["baseUrl"]) << key << ": stored already normalised";
    EXPECT_EQ(row["keyRequired"], std::string(key) != "ollama" && std::string(key) != "lmstudio") << key;
  }
}

// ---- Drafts ----

TEST(Draft, ReaderTakesExactlyTheSevenMembers) {
  const json object = json::parse(R"({"service":"deepseek","baseUrl":"https://x","model":"m","visionModel":"",
                                      "canSee":true,"contextWindow":4294967295,"protocol":"p"})");
  Draft draft;
  ASSERT_EQ(draft_from_value(object, draft), std::nullopt);
  EXPECT_EQ(draft, (Draft{"deepseek", "https://x", "m", "", true, 4294967295u, "p"}));

  Draft from_array;
  ASSERT_EQ(draft_from_value(json::parse(R"(["deepseek","https://x","m","",true,4294967295,"p"])"), from_array),
            std::nullopt);
  EXPECT_EQ(from_array, draft);
  EXPECT_EQ(check_draft_record(object), std::nullopt);

  const Draft untouched = draft;
  json extra = object;
  extra["apiKey"] = "sk";
  json missing = object;
  missing.erase("visionModel");
  json big = object;
  big["contextWindow"] = 4294967296;
  json negative = object;
  negative["contextWindow"] = -1;
  json fraction = object;
  fraction["contextWindow"] = 32768.0;
  json wrong_type = object;
  wrong_type["canSee"] = "true";
  const json refused[] = {extra,
                          missing,
                          big,
                          negative,
                          fraction,
                          wrong_type,
                          json::parse(R"(["deepseek","https://x","m","",true,1])"),
                          json::parse(R"(["deepseek","https://x","m","",true,1,"p","x"])"),
                          json("draft"),
                          json(nullptr)};
  for (const json& value : refused) {
    EXPECT_NE(draft_from_value(value, draft), std::nullopt) << value.dump();
    EXPECT_EQ(check_draft_record(value), draft_from_value(value, draft)) << value.dump();
    EXPECT_EQ(draft, untouched) << value.dump();
  }
}

TEST(Draft, EntryValueReadsBackAndSortsItsKeys) {
  const Draft draft{"custom", "http://localhost:1/v1", "m", "v", false, 256, "anthropic-messages"};
  const json value = model_entry_value(draft);
  EXPECT_EQ(value.dump(),
            R"({"baseUrl":"http://localhost:1/v1","canSee":false,"contextWindow":256,"model":"m",)"
            R"("protocol":"anthropic-messages","service":"custom","visionModel":"v"})");
  Draft back;
  ASSERT_EQ(draft_from_value(value, back), std::nullopt);
  EXPECT_EQ(back, draft);
}

TEST(Draft, FromSettingsAndBack) {
  CompanionSettings settings = companion_settings_default();
  EXPECT_EQ(model_draft_from_settings(settings).protocol, "openai-responses");
  settings.protocol = "anthropic-messages";
  EXPECT_EQ(model_draft_from_settings(settings).protocol, "anthropic-messages");
  settings.protocol.clear();
  settings.service = "not-a-service";
  EXPECT_EQ(model_draft_from_settings(settings).protocol, "");

  const Draft draft{"ollama", "http://localhost:11434/v1", "qwen", "llava", true, 8192, "openai-completions"};
  CompanionSettings target = companion_settings_default();
  target.enabled = true;
  target.fallbacks.push_back({"deepseek", "https://api.deepseek.com", "chat", false, ""});
  CompanionSettings expected = target;
  model_draft_clone(draft, target, "ollama-abc/1");
  expected.service = "ollama";
  expected.baseUrl = "http://localhost:11434/v1";
  expected.model = "qwen";
  expected.visionModel = "llava";
  expected.canSee = true;
  expected.contextWindow = 8192;
  expected.protocol = "openai-completions";
  expected.credentialRef = "ollama-abc/1";
  EXPECT_EQ(target, expected);
  EXPECT_EQ(model_draft_from_settings(target), draft);
}

// ---- The draft check ----

struct CheckCase {
  Draft draft;
  bool require_model;
  const char* failure;       // host message key; nullptr: passes
  Draft expected = {};       // when it passes
};

Draft deepseek(std::string model = "deepseek-chat") {
  return {"deepseek", "https://api.deepseek.com", std::move(model), "", false, 32768, "openai-completions"};
}
Draft with(Draft draft, std::function<void(Draft&)> change) {
  change(draft);
  return draft;
}

TEST_F(ModelServiceEnglish, DraftCheckTable) {
  const std::string cjk67 = [] {
    std::string text;
    for (int i = 0; i < 67; ++i) text += "模";
    return text;
  }();
  const CheckCase cases[] = {
      // Normalised: address, trimmed names, the table's protocol.
      {with(deepseek(" \u3000chat\t"), [](Draft& d) {
         d.baseUrl = " HTTPS://API.DeepSeek.com/ ";
         d.visionModel = " v ";
         d.protocol = "not-a-protocol";
       }),
       true, nullptr, with(deepseek("chat"), [](Draft& d) { d.visionModel = "v"; })},
      {with(deepseek(), [](Draft& d) { d.protocol = ""; }), false, nullptr, deepseek()},
      {with(deepseek(), [](Draft& d) { d.service = "custom"; d.protocol = "anthropic-messages"; }), false, nullptr,
       with(deepseek(), [](Draft& d) { d.service = "custom"; d.protocol = "anthropic-messages"; })},
      {with(deepseek(), [](Draft& d) { d.service = "custom"; d.protocol = "not-a-protocol"; }), false,
       "host.pickProtocol"},
      {with(deepseek(), [](Draft& d) { d.service = "custom"; d.protocol = ""; }), false, "host.pickProtocol"},
      // The service is judged first, then the address.
      {with(deepseek(), [](Draft& d) { d.service = "nope"; d.baseUrl = "x"; }), false, "host.unknownService"},
      {with(deepseek(), [](Draft& d) { d.baseUrl = "http://192.168.1.5/v1"; }), false, "host.needHttps"},
      {with(deepseek(), [](Draft& d) { d.baseUrl = ""; }), false, "host.fullAddress"},
      {with(deepseek(), [](Draft& d) { d.baseUrl = "http://LOCALHOST:11434/v1"; d.service = "ollama"; }), false,
       nullptr,
       with(deepseek(), [](Draft& d) { d.baseUrl = "http://localhost:11434/v1"; d.service = "ollama"; })},
      // Model names.
      {deepseek(""), false, nullptr, deepseek("")},
      {deepseek("  "), true, "host.enterModel"},
      {deepseek(std::string(200, 'm')), true, nullptr, deepseek(std::string(200, 'm'))},
      {deepseek(std::string(201, 'm')), true, "host.modelBad"},
      {deepseek(cjk67), true, "host.modelBad"},
      {deepseek("a\tb"), true, "host.modelBad"},
      {deepseek("a\u0085b"), true, "host.modelBad"},
      {deepseek("a\x7f"), true, "host.modelBad"},
      {with(deepseek(), [](Draft& d) { d.visionModel = std::string(201, 'v'); }), true, "host.modelBad"},
      // The context window's limits.
      {with(deepseek(), [](Draft& d) { d.contextWindow = 255; }), false, "host.contextRange"},
      {with(deepseek(), [](Draft& d) { d.contextWindow = 16000001; }), false, "host.contextRange"},
      {with(deepseek(), [](Draft& d) { d.contextWindow = 256; }), false, nullptr,
       with(deepseek(), [](Draft& d) { d.contextWindow = 256; })},
      {with(deepseek(), [](Draft& d) { d.contextWindow = 16000000; d.canSee = true; }), false, nullptr,
       with(deepseek(), [](Draft& d) { d.contextWindow = 16000000; d.canSee = true; })},
  };
  for (const CheckCase& c : cases) {
    const std::string label = model_entry_value(c.draft).dump();
    Draft out;
    out.service = "untouched";
    const std::optional<std::string> error = model_draft_check(c.draft, c.require_model, out);
    if (c.failure) {
      EXPECT_EQ(error, host_message(c.failure)) << label;
      EXPECT_EQ(out.service, "untouched") << label;
    } else {
      EXPECT_EQ(error, std::nullopt) << label;
      EXPECT_EQ(out, c.expected) << label;
    }
  }
}

// ---- The key of a checked draft ----

class DraftKeys : public companion_test::CompanionFixture {
 protected:
  static constexpr const char* kUrl = "https://api.deepseek.com";
  static std::string print() { return service_address_print("deepseek", kUrl); }

  CompanionSettings settings(std::string credential_ref, std::string base_url = kUrl) {
    CompanionSettings record = companion_settings_default();
    record.service = "deepseek";
    record.baseUrl = std::move(base_url);
    record.credentialRef = std::move(credential_ref);
    return record;
  }
  std::string revision() {
    std::string out = "untouched";
    EXPECT_EQ(model_draft_revision(deepseek(), *companion_, out), std::nullopt);
    return out;
  }
  std::string key(std::string_view revision) {
    std::string out = "untouched";
    EXPECT_EQ(model_draft_key(deepseek(), *companion_, revision, out), std::nullopt);
    return out;
  }
};

TEST_F(DraftKeys, WithoutAnIndexRecordTheSettingsOfTheSameAddressGiveTheRevision) {
  // The settings' address is compared by its print, as stored.
  companion_with(settings("none"), false);
  EXPECT_EQ(revision(), "none");
  EXPECT_EQ(key("none"), "");
  EXPECT_EQ(settings_legacy_print(deepseek(), *companion_), std::nullopt);

  companion_->settings = settings("x", "https://other.example");
  EXPECT_EQ(revision(), "");
}

TEST_F(DraftKeys, TheLegacyAccountOfTheSettingsIsReadForAnEmptyRevision) {
  // The settings keep their key under the bare print of their own address,
  // written with a trailing slash and capitals: the same address for the
  // check, a print of its own.
  const std::string written = "https://API.deepseek.com/";
  companion_with(settings("", written), false);
  const std::string legacy = service_address_print("deepseek", written);
  ASSERT_NE(legacy, print());
  ASSERT_EQ(model_key_save(legacy, "k-legacy"), std::nullopt);
  ASSERT_EQ(model_key_save(print(), "k-own"), std::nullopt);

  EXPECT_EQ(settings_legacy_print(deepseek(), *companion_), legacy);
  EXPECT_EQ(key(""), "k-legacy");

  // Other services, refs or addresses fall back to the draft's own print.
  companion_->settings = settings("none", written);
  EXPECT_EQ(settings_legacy_print(deepseek(), *companion_), std::nullopt);
  EXPECT_EQ(key(""), "k-own");
  companion_->settings = settings("", "ftp://api.deepseek.com");
  EXPECT_EQ(settings_legacy_print(deepseek(), *companion_), std::nullopt);
}

TEST_F(DraftKeys, AStoredVersionIsTheRevisionAndItsKeyIsRead) {
  companion_with(settings("none"), false);
  std::string account;
  ASSERT_EQ(model_key_store(brain_dir(), print(), "k-new", model_entry_value(deepseek()), {}, account),
            std::nullopt);
  EXPECT_EQ(revision(), account);
  EXPECT_EQ(key(account), "k-new");
  // A ref of another address is refused by the store, not read.
  std::string out;
  EXPECT_NE(model_draft_key(deepseek(), *companion_, "openai-x/1", out), std::nullopt);

  ASSERT_EQ(write_file_replacing(brain_dir() / "credentials.json", "{broken"), std::nullopt);
  EXPECT_NE(model_draft_revision(deepseek(), *companion_, out), std::nullopt);
}

}  // namespace
