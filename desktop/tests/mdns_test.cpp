// Discovery without a network: the query bytes, the DNS reader on damaged and complete messages,
// and what the receivers make of answers (device building, de-duplication, subnet, cap, events).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commons/logger/testing.hpp"
#include "desktop/mdns/listener.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/mdns/record.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/mdns_responder.hpp"
#include "testing/rng.hpp"

namespace {

namespace dns = halvane::testing::dns;
namespace listener = hlvn::mdns::listener;
namespace record = hlvn::mdns::record;
using dns::Bytes;
using hlvn::mdns::MdnsRepository;

// Takes discovery from single bytes up to the hub list: the query builder, the DNS message reader,
// and the path of a datagram through handle_datagram into the repository, where a new device
// becomes a list entry and an mdns event. Messages are put together with the dns helpers and two
// small builders and handed over directly, so no socket is needed. The reader meets hand-made
// damage first and random damage at the end. In the receiver tests one repository lives for the
// whole test, so the order of the datagrams decides which answer of a device is kept.
TEST(MdnsQuery, IsOnePtrQuestionForTheServiceInThirtySevenBytes) {
  // 12 header bytes, 9 + 5 + 7 for the three labels with their length bytes and the closing zero,
  // and 4 for type and class make 37.
  const Bytes expected = {0, 0,   0,   0,   0,   1,   0,   0,   0,   0, 0, 0,  // header
                          8, '_', 'h', 'a', 'l', 'v', 'a', 'n', 'e',           //
                          4, '_', 't', 'c', 'p',                               //
                          5, 'l', 'o', 'c', 'a', 'l', 0,                       //
                          0, 12,  0,   1};                                     // PTR, IN
  auto q = listener::build_mdns_query("_halvane._tcp.local");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, expected);

  std::string long_name;
  // Nine labels of 60 and "local" give 554 characters. Each label is within the DNS limit of 63,
  // so it is the total size that must be refused.
  for (int i = 0; i < 9; ++i) long_name += std::string(60, 'a') + ".";
  long_name += "local";
  auto too_large = listener::build_mdns_query(long_name);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "query too large");
}

// A header with the given counts.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
  Bytes b;
  // Six 16-bit fields fill the 12 bytes: the id, the flags (0x8400 marks an authoritative
  // response) and the four counts. The counts are written as given, even where they contradict the
  // records that follow, which the damage cases rely on. The first name after a header therefore
  // starts at offset 12.
  for (std::uint16_t v : {std::uint16_t(0), std::uint16_t(0x8400), qd, an, ns, ar}) dns::put16(b, v);
  return b;
}

// Takes count * (size + 1) + 1 bytes on the wire, the last being the root label. labels(4, 63) is
// 257 bytes, just over the limit of 255; labels(3, 63) is 193 and allowed. The size must stay at
// 63 or below to be read as a plain length.
Bytes labels(int count, int size) {
  Bytes b;
  for (int i = 0; i < count; ++i) {
    b.push_back(static_cast<std::uint8_t>(size));
    b.insert(b.end(), static_cast<std::size_t>(size), 'x');
  }
  b.push_back(0);
  return b;
}

TEST(DnsReader, DamagedMessagesFailWithoutReadingPastTheirBytes) {
  const Bytes ptr_answer = dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::name("h._halvane._tcp.local"));
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Offset 12 is the first byte after the header, so pointer(12) placed there points at itself,
  // and 12 and 14 are two neighbouring pointers. The name reached through a pointer has 64 + 193 =
  // 257 bytes when expanded, though little of it stands in its own record. In the TXT and SRV
  // cases extra bytes follow the record, so the overlong string or label still lies inside the
  // message and only the record's own data length can rule it out.
  const Case cases[] = {
      {"empty", {}},
      {"header cut short", [] {
         Bytes b = header(0, 1, 0, 0);
         b.pop_back();
         return b;
       }()},
      {"answer count larger than the records", dns::cat({header(0, 65535, 0, 0), ptr_answer})},
      {"additional count 65535 in a bare header", header(0, 0, 0, 65535)},
      {"question cut inside its type", dns::cat({header(1, 0, 0, 0), dns::name("a.local"), Bytes{0, 12}})},
      {"pointer onto itself", dns::cat({header(0, 1, 0, 0), dns::pointer(12)})},
      {"two pointers leading to each other", dns::cat({header(0, 1, 0, 0), dns::pointer(14), dns::pointer(12)})},
      {"pointer back into its own name", dns::cat({header(0, 1, 0, 0), Bytes{1, 'a'}, dns::pointer(12)})},
      {"pointer forward past the end", dns::cat({header(0, 1, 0, 0), dns::pointer(0x3FFF)})},
      {"pointer cut after its first byte", dns::cat({header(0, 1, 0, 0), Bytes{0xC0}})},
      {"label of 64", dns::cat({header(0, 1, 0, 0), Bytes{64}, Bytes(64, 'a'), Bytes{0}})},
      {"label of extended type", dns::cat({header(0, 1, 0, 0), Bytes{0x80, 0}})},
      {"label past the end", dns::cat({header(0, 1, 0, 0), Bytes{20, 'a', 'b'}})},
      {"name of 257 bytes", dns::cat({header(0, 1, 0, 0), labels(4, 63)})},
      {"name over 255 through a pointer",
       dns::cat({header(0, 2, 0, 0), dns::record(labels(3, 63), dns::PTR, dns::name("x")),
                 dns::record(dns::cat({Bytes{63}, Bytes(63, 'a'), dns::pointer(12)}), 99, {})})},
      {"record data past the end", [&] {
         Bytes b = dns::cat({header(0, 1, 0, 0), ptr_answer});
         // The PTR data is 23 bytes with its 2 length bytes in front, so the high byte sits 25
         // from the end. The length goes from 0x0017 to 0xFF17, far beyond the message.
         b[b.size() - 25] = 0xFF;  // data length high byte
         return b;
       }()},
      {"TXT string past its record",
       dns::cat({header(0, 0, 0, 1), dns::name("h.local"), Bytes{0, 16, 0, 1, 0, 0, 0, 120, 0, 3, 5, 'a', 'b'},
                 Bytes(10, 'z')})},
      {"A record of 3 bytes", dns::cat({header(0, 0, 0, 1), dns::record(dns::name("h"), dns::A, Bytes{1, 2, 3})})},
      {"SRV target past its data",
       dns::cat({header(0, 0, 0, 1), dns::record(dns::name("h"), dns::SRV, Bytes{0, 0, 0, 0, 1, 187, 5, 'h'}),
                 Bytes(8, 0)})},
      {"record class 255", dns::cat({header(0, 1, 0, 0), dns::record(dns::name("h"), dns::PTR, dns::name("x"), 255)})},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so that a read past the end is a read past the allocation.
    const auto copy = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    const std::span<const std::uint8_t> bytes(copy.get(), c.bytes.size());
    EXPECT_FALSE(record::read_message(bytes).ok()) << c.what;
    // Failure is required here, which is not the same as success with an empty optional, the other
    // way this function can yield no records.
    EXPECT_FALSE(listener::parse_mdns_response(bytes).ok()) << c.what;
  }
}

TEST(DnsReader, ReadsCompressedNamesAndEveryRecordKind) {
  // The additional section: SRV whose target points back into the answer, TXT with a broken
  // UTF-8 sequence and an empty string, AAAA, MX, CNAME, NS, SOA, an unknown type, class CH and
  // an owner name of exactly 255 bytes on the wire.
  const Bytes answer = dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::name("hub-1.local"));
  // Header, owner name, then type, class, ttl and data length (2 + 2 + 4 + 2): the hub's name
  // begins at offset 43. A change to the answer's owner name moves it.
  const std::uint16_t hub_name_at = 12 + 21 + 10;  // the PTR's data
  Bytes max_name;
  for (int i = 0; i < 3; ++i) max_name = dns::cat({max_name, Bytes{63}, Bytes(63, 'x')});
  // Three labels take 192 bytes, this one 62 and the root 1, which makes exactly 255.
  max_name = dns::cat({max_name, Bytes{61}, Bytes(61, 'y'), Bytes{0}});
  ASSERT_EQ(max_name.size(), 255u);
  // Class 0x8001 is IN with the mDNS cache-flush bit set, and it must be shown as plain IN. The
  // TXT data holds strings of 5, 0 and 3 bytes; the lone 0xC3 at the end of the first becomes a
  // replacement character instead of failing the message.
  const Bytes bytes =
      dns::cat({header(0, 1, 0, 9), answer,
                dns::record(dns::pointer(hub_name_at), dns::SRV, dns::srv_data(443, dns::pointer(hub_name_at)), 0x8001),
                dns::record(dns::name("t"), dns::TXT, Bytes{5, 'd', 'i', 'd', '=', 0xC3, 0, 3, 'v', '=', '1'}),
                dns::record(dns::name("six"), dns::AAAA, Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
                dns::record(dns::name("mx"), 15, dns::cat({Bytes{0, 10}, dns::name("mail")})),
                dns::record(dns::name("c"), 5, dns::name("d")), dns::record(dns::name("n"), 2, dns::name("ns1")),
                dns::record(dns::name("s"), 6, Bytes{1, 2, 3}), dns::record(dns::name("u"), 99, Bytes{7, 8}, 3),
                dns::record(max_name, dns::A, dns::a_data("10.0.0.9"))});
  auto m = record::read_message(bytes);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->answers.size(), 1u);
  EXPECT_EQ(m->answers[0].name, "_halvane._tcp.local");
  ASSERT_EQ(m->additionals.size(), 9u);
  const std::vector<std::string> shown = {
      R"(Record { name: "hub-1.local", class: IN, ttl: 120, kind: SRV { priority: 0, weight: 0, port: 443, target: "hub-1.local" } })",
      R"(Record { name: "t", class: IN, ttl: 120, kind: TXT(["did=�", "", "v=1"]) })",
      R"(Record { name: "six", class: IN, ttl: 120, kind: AAAA(fe80::1) })",
      R"(Record { name: "mx", class: IN, ttl: 120, kind: MX { preference: 10, exchange: "mail" } })",
      R"(Record { name: "c", class: IN, ttl: 120, kind: CNAME("d") })",
      R"(Record { name: "n", class: IN, ttl: 120, kind: NS("ns1") })",
      R"(Record { name: "s", class: IN, ttl: 120, kind: Unimplemented([83, 79, 65, 32, 114, 101, 99, 111, 114, 100, 32, 104, 97, 110, 100, 108, 105, 110, 103, 32, 105, 115, 32, 110, 111, 116, 32, 105, 109, 112, 108, 101, 109, 101, 110, 116, 101, 100]) })",
      R"(Record { name: "u", class: CH, ttl: 120, kind: Unimplemented([7, 8]) })",
  };
  // Covers the first eight records; the ninth, with the longest name, is checked by its fields
  // below.
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(record::debug_text(m->additionals[i]), shown[i]);
  // As text the name loses its length bytes and root but gains dots: 3 * 63 + 61 + 3 = 253.
  EXPECT_EQ(m->additionals[8].name.size(), 253u);
  EXPECT_EQ(m->additionals[8].kind, record::RecordKind(record::kind::A{boost::asio::ip::make_address_v4("10.0.0.9")}));
}

// Answers as they reach one receiver, in order, with what the list, the events and the log show
// after each.
struct DiscoveryAnswers : ::testing::Test {
  // Must stay above repo, which is built from it: members are initialised in the order of their
  // declaration.
  std::shared_ptr<halvane::testing::FakeAppHandle> app = std::make_shared<halvane::testing::FakeAppHandle>();
  MdnsRepository repo{app};
  listener::InterfaceAddress iface{"eth0", boost::asio::ip::make_address("192.168.1.5"),
                                   boost::asio::ip::make_address_v4("255.255.255.0")};
  commons::logger::testing::Capture log;

  // The sender is separate from the address inside the answer: the sender is what the subnet check
  // looks at, while the A record supplies the listed address.
  void receive(const Bytes& bytes, const char* from = "192.168.1.20") {
    listener::handle_datagram(repo, iface, boost::asio::ip::make_address(from), bytes);
  }
  std::string servers() { return commons::json::to_json(hlvn::mdns::get_servers(repo)); }
};

const dns::Hub kHub1{"hub-1", "hub-1.local", 443, "192.168.1.20", {"did=0A1B", "v=1"}};
const char* const kHub1Json = R"({"host":"hub-1.local","port":443,"address":"192.168.1.20","txt":["did=0A1B","v=1"]})";

TEST_F(DiscoveryAnswers, FirstAnswerOfEachDeviceIdIsListedAndAnnouncedOnce) {
  // The same device id under a new address. It counts as a duplicate, and the list keeps the first
  // address.
  dns::Hub moved = kHub1;
  moved.address = "192.168.1.30";
  // Without an A record the hub is still listed, with the address 0.0.0.0.
  const Bytes no_a = dns::message(
      {dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::name("hub-2._halvane._tcp.local"))},
      {dns::record(dns::name("hub-2._halvane._tcp.local"), dns::SRV, dns::srv_data(8443, dns::name("hub-2.local"))),
       dns::record(dns::name("hub-2._halvane._tcp.local"), dns::TXT, dns::txt_data({"did=22"}))});
  Bytes capitals = dns::hub_answer({"hub-4", "h", 1, "192.168.1.4", {"did=44"}});
  // Offset 12 holds the label length and 13 the underscore, so 14 is the first letter. The device
  // is missing from the expected list: the service name is matched with regard to case.
  capitals[14] = 'H';  // "_Halvane"
  // Without an SRV record the host stays empty and the port 0, but the device id is enough for an
  // entry.
  const Bytes no_srv = dns::message({dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::name("x"))},
                                    {dns::record(dns::name("x"), dns::TXT, dns::txt_data({"did=33"}))});
  const Bytes query_of_another_host =
      dns::message({}, {}, {dns::cat({dns::name("_halvane._tcp.local"), Bytes{0, 12, 0, 1}})}, 0);

  receive(dns::hub_answer(kHub1));
  receive(dns::hub_answer(kHub1));
  receive(dns::hub_answer(moved));
  receive(no_a);
  receive(no_srv);
  receive(capitals);
  receive(query_of_another_host);
  receive(dns::hub_answer({"hub-5", "hub-5.local", 443, "10.0.0.5", {"did=55"}}), "10.0.0.5");  // other subnet
  // Datagrams too short for a header are dropped without an entry, an event or an error record.
  receive(Bytes{});
  receive(Bytes{1, 2, 3});

  const std::string hub2 = R"({"host":"hub-2.local","port":8443,"address":"0.0.0.0","txt":["did=22"]})";
  const std::string hub3 = R"({"host":"","port":0,"address":"0.0.0.0","txt":["did=33"]})";
  EXPECT_EQ(servers(), "[" + std::string(kHub1Json) + "," + hub2 + "," + hub3 + "]");
  // Ten datagrams leave three events, in the order of the list and with the same JSON.
  const std::vector<std::pair<std::string, std::string>> events = {{"mdns", kHub1Json}, {"mdns", hub2}, {"mdns", hub3}};
  EXPECT_EQ(app->events(), events);
  for (const auto& r : log.records()) EXPECT_NE(r.level, commons::logger::Level::Error) << r.message;
}

TEST_F(DiscoveryAnswers, AnswerWithoutDeviceIdIsLoggedAndOtherRecordsAreShownInDebug) {
  // A bare "did" without an equals sign does not count as a device id.
  receive(dns::hub_answer({"hub-6", "hub-6.local", 443, "192.168.1.6", {"v=1", "did"}}));
  EXPECT_EQ(servers(), "[]");
  EXPECT_TRUE(app->events().empty());
  const auto records = log.records();
  ASSERT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
    return r.level == commons::logger::Level::Error && r.target == "hlvn::mdns::listener" &&
           r.message == "no device id in TXT";
  }));

  // Empties the log so that the text looked for below can come only from the second answer.
  log.clear();
  // The PTR in the additional section adds nothing to the device; it only shows up in the log as
  // another record.
  const Bytes with_ptr = dns::message({dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::name("x"))},
                                      {dns::record(dns::name("x"), dns::TXT, dns::txt_data({"did=66"})),
                                       dns::record(dns::name("x"), dns::PTR, dns::name("y"))});
  receive(with_ptr);
  EXPECT_EQ(servers(), R"([{"host":"","port":0,"address":"0.0.0.0","txt":["did=66"]}])");
  EXPECT_TRUE(log.contains(R"(Other Record { name: "x", class: IN, ttl: 120, kind: PTR("y") })"));
}

TEST_F(DiscoveryAnswers, ListHoldsAtMost256Hubs) {
  // Host, port and address are the same each time and only the id differs, so these count as 300
  // devices.
  for (int i = 0; i < 300; ++i) {
    receive(dns::hub_answer({"h", "h.local", 443, "192.168.1.7", {"did=" + std::to_string(i)}}));
  }
  EXPECT_EQ(hlvn::mdns::get_servers(repo).size(), 256u);
  EXPECT_EQ(app->events().size(), 256u);
  // Ids 0 to 255 fill the list, and the 44 after them are dropped without an event; they do not
  // push out older entries.
  EXPECT_EQ(hlvn::mdns::get_servers(repo).back().txt, std::vector<std::string>{"did=255"});
}

TEST(DiscoverySubnet, AdmitsOnlyTheInterfacesOwnSubnet) {
  const listener::InterfaceAddress iface{"eth0", boost::asio::ip::make_address("10.1.2.3"),
                                         boost::asio::ip::make_address_v4("255.255.252.0")};
  const std::pair<const char*, bool> cases[] = {
      {"10.1.0.1", true}, {"10.1.3.254", true}, {"10.1.4.1", false}, {"192.168.1.1", false}, {"::1", false}};
  for (const auto& [source, admitted] : cases) {
    EXPECT_EQ(listener::in_subnet(iface, boost::asio::ip::make_address(source)), admitted) << source;
  }
}

// Damaged answers: the reader must neither crash nor read outside the bytes, and whatever it
// accepts must survive device building.
TEST(DnsReaderFuzz, DamagedAnswersFailCleanly) {
  // The third message is valid although its names all point to offset 12: the PTR's data refers to
  // the record's own owner name, which is complete there and so forms no loop.
  const std::vector<Bytes> seeds = {
      dns::hub_answer(kHub1),
      dns::hub_answer({"a-much-longer-instance", "x.local", 1, "10.0.0.1", {"did=1", "", "k=v=w"}}),
      dns::cat({header(0, 1, 0, 2), dns::record(dns::name("_halvane._tcp.local"), dns::PTR, dns::pointer(12)),
                dns::record(dns::pointer(12), dns::SRV, dns::srv_data(1, dns::pointer(12))),
                dns::record(dns::pointer(12), dns::TXT, dns::txt_data({"did=7"}))}),
  };
  // The fixed start value repeats the same damage on each run, so a failure can be reproduced.
  halvane::testing::Rng rng(0xd15c0e7ULL);
  std::size_t read = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes b = seeds[rng.below(seeds.size())];
    const std::size_t edits = 1 + rng.below(4);
    // A cut at position 0 empties the message, and the next edit would then have no position to
    // choose, so the loop stops.
    for (std::size_t k = 0; k < edits && !b.empty(); ++k) {
      const std::size_t at = rng.below(b.size());
      switch (rng.below(4)) {
        case 0:
          b[at] = static_cast<std::uint8_t>(rng.below(256));
          break;
        case 1:
          b.resize(at);
          break;
        case 2:
          // The inserted byte has its two top bits set, which makes it the first half of a
          // compression pointer wherever a name is read. It also shifts what follows, so lengths
          // no longer fit.
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(0xC0 | rng.below(64)));
          break;
        default:
          b[at] = static_cast<std::uint8_t>(b[at] ^ (1u << rng.below(8)));
      }
    }
    const auto copy = std::make_unique<std::uint8_t[]>(b.size());
    std::copy(b.begin(), b.end(), copy.get());
    auto parsed = listener::parse_mdns_response(std::span<const std::uint8_t>(copy.get(), b.size()));
    if (parsed.ok()) {
      ++read;
      // Only surviving the call matters, so the device is thrown away. A message can be read
      // without error and still hold no answer, hence the check.
      if (parsed->has_value()) (void)hlvn::mdns::model::device_from_records(**parsed);
    } else {
      ++refused;
    }
  }
  // Guards against a run that proves nothing: of the 20000 messages, more than 100 must be read
  // and more than 100 refused.
  EXPECT_GT(read, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
