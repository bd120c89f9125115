// Instruments from JSON, the ready instrument files, and the command line of kordex-sim.
#include "catalogue/Catalogue.h"
#include "sim/SimCommandLine.h"
#include "sim/SimConfig.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// ASSERT_TRUE would not compile in a function that returns a value, so a failed load is recorded
// with EXPECT and the caller still gets a config. The ASSERTs on the module counts in the test
// below stop it before it indexes into a list that is too short.
SimConfig Ready(const char* name)
{
    SimConfig config;
    std::string error;
    EXPECT_TRUE(LoadSimConfig(std::string(KORDEX_SIM_INSTRUMENTS_DIR) + "/" + name, config, error)) << error;
    return config;
}

// Fills in just the identity and the modification, which is what the catalogue predicates get to
// judge a module by in this test. The cast turns the stored 32-bit pattern back into a signed
// number, so 0xFFFFFFFB becomes -5.
ModuleEntry Entry(const SimModule& m)
{
    ModuleEntry e;
    e.m_nIdentity = m.Identity();
    e.m_nModification = static_cast<int32_t>(m.m_nModification);
    return e;
}

// A slot holding 0 counts as empty. The comparison adds 1 for a used slot and 0 for an empty one.
int CountSlots(const SimConfig& c)
{
    int n = 0;
    for (uint32_t slot : c.m_stackTable)
        n += slot != 0;
    return n;
}

TEST(SimInstruments, ReadyFilesHoldWhatTheirNamesPromise)
{
    const SimConfig empty = Ready("empty.json");
    EXPECT_TRUE(empty.m_modules.empty());
    EXPECT_EQ(CountSlots(empty), 0);

    const SimConfig three = Ready("three-modules.json");
    // The loop reads three modules, so a wrong count has to end the test here. It also ties the
    // order of the two lists together: slot i must hold the address of module i.
    ASSERT_EQ(three.m_modules.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(three.m_stackTable[i], three.m_modules[i].m_nAddress);

    const SimConfig full = Ready("full-stack.json");
    ASSERT_EQ(full.m_modules.size(), 16u);
    // The set drops duplicates, so it reaches 16 entries only if no two modules share an address.
    std::set<uint32_t> addresses;
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(full.m_stackTable[i], full.m_modules[i].m_nAddress);
        addresses.insert(full.m_modules[i].m_nAddress);
    }
    EXPECT_EQ(addresses.size(), 16u);

    // This file must contain the conflict that plug and play resolves in the engine test: two
    // modules at 0x04, plus modules whose addresses have to change.
    const SimConfig replan = Ready("pnp-replan.json");
    int atFour = 0, typeTwo = 0, gas = 0;
    for (const SimModule& m : replan.m_modules)
    {
        atFour += m.m_nAddress == 0x04;
        typeTwo += m.m_nAddress == 0x0A;
        // The shift drops the two low address bits, so 16 stands for 0x40 to 0x43 and 17 for 0x44
        // to 0x47.
        gas += (m.m_nAddress >> 2) == 16 || (m.m_nAddress >> 2) == 17;
    }
    EXPECT_EQ(atFour, 2);
    EXPECT_EQ(typeTwo, 1);
    EXPECT_GE(gas, 1);

    const SimConfig gasClasses = Ready("gas-classes.json");
    int classicCarrier = 0, unifiedCarrier = 0, unifiedHydrogenAir = 0, classicHydrogenAir = 0,
        indicator = 0;
    // Carrier gas and hydrogen/air controllers are each split by whether they are unified, giving
    // four counters plus the indicator. The checks are lower bounds, so the file may gain more
    // modules without breaking the test, but must keep one of each sort.
    for (const SimModule& m : gasClasses.m_modules)
    {
        const ModuleEntry e = Entry(m);
        classicCarrier += IsCarrierGasController(e) && !IsUnifiedGasController(e);
        unifiedCarrier += IsCarrierGasController(e) && IsUnifiedGasController(e);
        unifiedHydrogenAir += IsHydrogenAirController(e) && IsUnifiedGasController(e);
        classicHydrogenAir += IsHydrogenAirController(e) && !IsUnifiedGasController(e);
        indicator += IsGasIndicator(e);
    }
    EXPECT_GE(classicCarrier, 1);
    EXPECT_GE(unifiedCarrier, 1);
    EXPECT_GE(unifiedHydrogenAir, 1);
    EXPECT_GE(classicHydrogenAir, 1);
    EXPECT_GE(indicator, 1);
}

TEST(SimConfig, ReadsEveryField)
{
    // Integers appear in the three spellings the parser takes: a JSON number, a hexadecimal string
    // such as "0x40" and a decimal string such as "12". Faults come in two forms: a bare number,
    // or an object with "probability" and "every".
    const char* text = R"({
      "comment": "all of it",
      "cpu_serial": "0xABCDEF",
      "stack": [4, "0x40"],
      "modules": [
        {"serial": "0x000101", "address": "0x04", "modification": -5, "firmware": "0x0203",
         "board_serial": 11, "assembly_serial": "12", "name": "first"},
        {"serial": 514, "address": 64, "modification": "0xFFFFFFFF", "poll": 7},
        {"serial": 515, "address": 65, "poll": -1}
      ],
      "heartbeat_ms": 5, "heartbeat_kinds": [3, 2], "reply_delay_ms": 2, "pace": true, "seed": 99,
      "faults": {"drop": {"probability": 0.25, "every": 4}, "bad_checksum": 0.5,
                 "stray": {"every": 2}, "stray_bytes": 3, "no_value": {"every": 5},
                 "all_ones": {"every": 6}, "wrong_address": {"every": 7}, "silent": false,
                 "silence_after_ms": 1000, "silence_after_requests": 50, "collide": [[0, 2]],
                 "late": {"every": 9}, "late_ms": 150, "burst_frames": 30, "burst_at_ms": [900, 200]}
    })";
    SimConfig c;
    std::string error;
    ASSERT_TRUE(ParseSimConfig(text, "t.json", c, error)) << error;
    EXPECT_EQ(c.m_nCpuSerial, 0xABCDEFu);
    EXPECT_EQ(c.m_stackTable[0], 4u);
    EXPECT_EQ(c.m_stackTable[1], 0x40u);
    // The stack list gives two slots; the ones after it stay 0, which means empty.
    EXPECT_EQ(c.m_stackTable[2], 0u);
    ASSERT_EQ(c.m_modules.size(), 3u);
    const SimModule& a = c.m_modules[0];
    EXPECT_EQ(a.m_strName, "first");
    // The identity word has the address in its top byte and the serial number in the low 24 bits:
    // 0x04 and 0x000101 give 0x04000101.
    EXPECT_EQ(a.Identity(), 0x04000101u);
    // A negative modification is kept as its two's complement pattern, so -5 reads back as
    // 0xFFFFFFFB. The second module gives such a pattern directly, as a string.
    EXPECT_EQ(a.m_nModification, 0xFFFFFFFBu);
    EXPECT_EQ(a.m_nFirmware, 0x0203u);
    EXPECT_EQ(a.m_nBoardSerial, 11u);
    EXPECT_EQ(a.m_nAssemblySerial, 12u);
    EXPECT_EQ(a.m_nPoll, 0) << "default poll: the place in the list";
    EXPECT_EQ(c.m_modules[1].m_nModification, 0xFFFFFFFFu);
    EXPECT_EQ(c.m_modules[1].m_nPoll, 7);
    // -1 is accepted as a poll number and kept as it is, while -2 is refused in the test of bad
    // files.
    EXPECT_EQ(c.m_modules[2].m_nPoll, -1);
    EXPECT_EQ(c.m_nHeartbeatMs, 5u);
    EXPECT_EQ(c.m_heartbeatKinds, (std::vector<uint8_t>{3, 2}));
    EXPECT_EQ(c.m_nReplyDelayMs, 2u);
    EXPECT_TRUE(c.m_bPace);
    EXPECT_EQ(c.m_nSeed, 99u);
    const SimFaults& f = c.m_faults;
    EXPECT_DOUBLE_EQ(f.m_drop.m_dProbability, 0.25);
    EXPECT_EQ(f.m_drop.m_nEvery, 4u);
    // A bare number is taken as the probability of the fault.
    EXPECT_DOUBLE_EQ(f.m_badChecksum.m_dProbability, 0.5);
    EXPECT_EQ(f.m_stray.m_nEvery, 2u);
    EXPECT_EQ(f.m_nStrayBytes, 3u);
    EXPECT_EQ(f.m_noValue.m_nEvery, 5u);
    EXPECT_EQ(f.m_allOnes.m_nEvery, 6u);
    EXPECT_EQ(f.m_wrongAddress.m_nEvery, 7u);
    EXPECT_EQ(f.m_nSilenceAfterMs, 1000);
    EXPECT_EQ(f.m_nSilenceAfterRequests, 50);
    ASSERT_EQ(f.m_collide.size(), 1u);
    EXPECT_EQ(f.m_collide[0], (std::pair<int32_t, int32_t>{0, 2}));
    EXPECT_EQ(f.m_late.m_nEvery, 9u);
    EXPECT_EQ(f.m_nLateMs, 150u);
    EXPECT_EQ(f.m_nBurstFrames, 30u);
    // The times stay in the order of the file; 900 before 200 shows that they are not sorted.
    EXPECT_EQ(f.m_burstAtMs, (std::vector<uint32_t>{900, 200}));
}

TEST(SimConfig, BadFilesAreRefusedWithTheFileAndTheProblem)
{
    // One entry more than the 16 slots of the stack table.
    const std::string seventeen = R"({"stack": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})";
    // Each text has one problem, and the expected part of the message names the place as a path,
    // such as modules[0].address. Some are about limits: 4294967296 is 2^32, one more than 32 bits
    // can hold. Others are about settings that need each other: "late" needs "late_ms",
    // "burst_at_ms" needs "burst_frames", and a collision needs modules with those indices. The
    // reserved address 0x7c is 124, that of the central unit.
    struct Case
    {
        std::string text;
        const char* problem; // part of the message
    } cases[] = {
        {R"({"modules": [})", "line 1, column 14"},
        {"", "parse error"},
        {R"([1, 2])", "expected an object"},
        {R"({"module": []})", "unknown key \"module\""},
        {R"({"modules": [{"serial": 1, "address": 4, "adress": 5}]})", "unknown key \"adress\""},
        {R"({"faults": {"drops": 0.5}})", "unknown key \"drops\""},
        {R"({"modules": [{"serial": 1}]})", "\"address\" is missing"},
        {R"({"modules": [{"serial": 1, "address": "0x80"}]})", "modules[0].address: 0x80 is above 0x7f"},
        {R"({"modules": [{"serial": 1, "address": "0x7c"}]})", "modules[0].address: 0x7c is reserved"},
        {R"({"modules": [{"serial": "0x1000000", "address": 4}]})", "modules[0].serial: 0x1000000 is above 0xffffff"},
        {R"({"modules": [{"serial": 7, "address": 4}, {"serial": 7, "address": 8}]})",
         "modules[1].serial: 0x000007 is also the serial number of modules[0]"},
        {R"({"stack": [4, "0x100"]})", "stack[1]: 0x100 is above 0xff"},
        {seventeen, "stack: 17 slots"},
        {R"({"modules": [{"serial": "0x1G", "address": 4}]})", "modules[0].serial: \"0x1G\" is not an integer"},
        {R"({"modules": [{"serial": 1.5, "address": 4}]})", "is not an integer"},
        {R"({"modules": [{"serial": 1, "address": 4, "modification": 4294967296}]})", "out of range"},
        {R"({"modules": [{"serial": 1, "address": 4, "poll": -2}]})", "modules[0].poll"},
        {R"({"heartbeat_ms": 0})", "heartbeat_ms"},
        {R"({"heartbeat_kinds": [5]})", "heartbeat_kinds[0]"},
        {R"({"faults": {"drop": 1.5}})", "faults.drop: 1.5 is not a probability"},
        {R"({"faults": {"stray_bytes": 0}})", "faults.stray_bytes"},
        {R"({"faults": {"garbage_bytes": 17}})", "faults.garbage_bytes"},
        {R"({"faults": {"garbage": 2}})", "faults"},
        {R"({"faults": {"collide": [[0, 1]]}})", "faults.collide[0]"},
        {R"({"pace": "yes"})", "pace: expected true or false"},
        {R"({"faults": {"late": {"every": 2}}})", "faults.late_ms"},
        {R"({"faults": {"burst_at_ms": [100]}})", "faults.burst_frames"},
        {R"({"faults": {"burst_frames": 1001}})", "faults.burst_frames"},
        {R"({"faults": {"burst_frames": 3, "burst_at_ms": 100}})", "faults.burst_at_ms: expected a list"},
        {R"({"faults": {"burst_frames": 3, "burst_at_ms": [-1]}})", "faults.burst_at_ms[0]"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new config for every text keeps what one refused file may have left behind out of the
        // next case.
        SimConfig config;
        std::string error;
        EXPECT_FALSE(ParseSimConfig(c.text, "bad.json", config, error));
        // rfind with position 0 can match only at the start, so the message must begin with the
        // file name and not just contain it.
        EXPECT_EQ(error.rfind("bad.json: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
}

TEST(SimConfig, MissingFileIsNamed)
{
    SimConfig config;
    std::string error;
    EXPECT_FALSE(LoadSimConfig("no-such-dir/none.json", config, error));
    // The path appears in the message as it was passed in, so a user can see which file was looked
    // for.
    EXPECT_NE(error.find("no-such-dir/none.json"), std::string::npos) << error;
}

TEST(SimCommandLine, SettingsOverrideTheFile)
{
    SimCommandLine cl;
    std::string error;
    // Values are given both as a separate argument and after an equals sign, as in --link=/l.
    // --pace stands alone, and --seed shows that hexadecimal is read here too: 0x10 becomes 16.
    ASSERT_TRUE(ParseSimCommandLine({"--instrument", "x.json", "--link=/l", "--log", "a.log", "--dump", "d.json",
                                     "--heartbeat-ms", "7", "--heartbeat-kinds", "2,3", "--pace", "--seed",
                                     "0x10", "--drop", "0.5", "--drop-every", "3", "--stray-every", "2",
                                     "--stray-bytes", "4", "--silence-after-requests", "9", "--collide",
                                     "0,1", "--reply-delay-ms", "1", "--late-every", "4", "--late-ms",
                                     "250", "--burst", "30", "--burst-at", "1200,3400"},
                                    cl, error))
        << error;
    EXPECT_EQ(cl.m_strInstrument, "x.json");
    EXPECT_EQ(cl.m_strLink, "/l");
    EXPECT_EQ(cl.m_strLog, "a.log");
    EXPECT_EQ(cl.m_strDump, "d.json");

    SimConfig config;
    // Two modules are needed because --collide 0,1 refers to them by index, and applying the
    // command line checks those indices against this list.
    config.m_modules = {{"a", 1, 4, 0, 0, 0, 0, 0}, {"b", 2, 8, 0, 0, 0, 0, 1}};
    ASSERT_TRUE(ApplySimCommandLine(cl, config, error)) << error;
    EXPECT_EQ(config.m_nHeartbeatMs, 7u);
    EXPECT_EQ(config.m_heartbeatKinds, (std::vector<uint8_t>{2, 3}));
    EXPECT_TRUE(config.m_bPace);
    EXPECT_EQ(config.m_nSeed, 16u);
    // --drop and --drop-every fill two fields of the same fault; the second must not reset what
    // the first has set.
    EXPECT_DOUBLE_EQ(config.m_faults.m_drop.m_dProbability, 0.5);
    EXPECT_EQ(config.m_faults.m_drop.m_nEvery, 3u);
    EXPECT_EQ(config.m_faults.m_stray.m_nEvery, 2u);
    EXPECT_EQ(config.m_faults.m_nStrayBytes, 4u);
    EXPECT_EQ(config.m_faults.m_nSilenceAfterRequests, 9);
    EXPECT_EQ(config.m_nReplyDelayMs, 1u);
    EXPECT_EQ(config.m_faults.m_late.m_nEvery, 4u);
    EXPECT_EQ(config.m_faults.m_nLateMs, 250u);
    EXPECT_EQ(config.m_faults.m_nBurstFrames, 30u);
    EXPECT_EQ(config.m_faults.m_burstAtMs, (std::vector<uint32_t>{1200, 3400}));
    ASSERT_EQ(config.m_faults.m_collide.size(), 1u);

    // Named cadence, and part of the stack on the bus.
    ASSERT_TRUE(ParseSimCommandLine({"--instrument", "x.json", "--heartbeat-kinds", "light", "--modules", "1"}, cl,
                                    error))
        << error;
    // The pair 0,1 from the first pass names module 1, which --modules 1 is about to take out.
    config.m_faults.m_collide.clear();
    // Slots 0 and 2 hold the address of module a and slot 1 that of module b. Removing b must
    // clear its slot in place: slot 2 keeps its 4 and does not move up.
    config.m_stackTable[0] = 4;
    config.m_stackTable[1] = 8;
    config.m_stackTable[2] = 4;
    ASSERT_TRUE(ApplySimCommandLine(cl, config, error)) << error;
    EXPECT_EQ(config.m_heartbeatKinds, kSimLightHeartbeatKinds);
    // --modules 1 keeps the first module of the list, not the module with serial number 1.
    ASSERT_EQ(config.m_modules.size(), 1u);
    EXPECT_EQ(config.m_modules[0].m_strName, "a");
    EXPECT_EQ(config.m_stackTable[0], 4u);
    EXPECT_EQ(config.m_stackTable[1], 0u); // module b's slot
    EXPECT_EQ(config.m_stackTable[2], 4u);

    // A collision of modules the file does not have is caught once the file is known.
    ASSERT_TRUE(ParseSimCommandLine({"--instrument", "x.json", "--collide", "0,5"}, cl, error));
    // Parsing accepted the pair, since the number of modules is not known at that point. Applying
    // it finds that there is no module 5.
    EXPECT_FALSE(ApplySimCommandLine(cl, config, error));
    EXPECT_NE(error.find("collide"), std::string::npos) << error;
}

TEST(SimCommandLine, BadArgumentsAreRefused)
{
    // Apart from the first two rows, the instrument is given, so that a row is refused for its own
    // mistake and not for the missing option.
    const std::vector<std::vector<std::string>> cases = {
        {},                                              // no --instrument
        {"--instrument"},                                // no value
        {"--instrument", "x", "--bogus", "1"},           // unknown option
        {"--instrument", "x", "stray"},                  // not an option
        {"--instrument", "x", "--drop", "2"},            // not a probability
        {"--instrument", "x", "--drop", "abc"},
        {"--instrument", "x", "--heartbeat-ms", "-1"},
        {"--instrument", "x", "--heartbeat-kinds", "1,9"},
        {"--instrument", "x", "--heartbeat-kinds", "heavy"},
        {"--instrument", "x", "--modules", "-1"},
        {"--instrument", "x", "--collide", "1"},
        {"--instrument", "x", "--pace=1"},               // a flag takes no value
        {"--instrument", "x", "--burst-at", "100,x"},
        {"--instrument", "x", "--burst", "1001"},
    };
    for (const auto& args : cases)
    {
        SimCommandLine cl;
        std::string error;
        EXPECT_FALSE(ParseSimCommandLine(args, cl, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
    SimCommandLine cl;
    std::string error;
    // --help is accepted without --instrument, unlike the empty argument list above.
    EXPECT_TRUE(ParseSimCommandLine({"--help"}, cl, error));
    EXPECT_TRUE(cl.m_bHelp);
}
} // namespace
