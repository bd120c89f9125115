// A scripted instrument and a driver that steps the engine the way the link worker does, one received
// frame at a time: the instrument's reply to the last request arrives as the next register frame;
// with nothing to answer, the instrument sends a frame of another kind (a heartbeat).
#pragma once

#include "engine/StackEngine.h"
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct Req
{
    uint32_t kind;
    uint32_t address;
    uint32_t reg;
    uint32_t value;
    bool operator==(const Req&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Req& r)
{
    return os << (r.kind == REQ_WRITE ? "W(" : r.kind == REQ_READ ? "R(" : "?(") << std::hex << "0x"
              << r.address << ", 0x" << r.reg << ", 0x" << r.value << ")" << std::dec;
}

inline Req Read(uint32_t address, uint32_t reg) { return {REQ_READ, address, reg, 0}; }
inline Req Write(uint32_t address, uint32_t reg, uint32_t value) { return {REQ_WRITE, address, reg, value}; }

struct Reply
{
    uint32_t address;
    uint32_t regWord;
    uint32_t value;
};

struct FakeModule
{
    uint32_t identity = 0;
    int32_t modification = 0;
    uint32_t firmware = 0;
    uint32_t board = 0;
    uint32_t assembly = 0;
    int poll = 0;         // the poll number it offers itself to
    bool stopped = false; // told to stop offering itself
    bool silent = false;  // answers nothing at all
};

class ScriptedInstrument
{
public:
    uint32_t cpuSerial = 0xC0FFEE;
    uint32_t stack[STACK_SLOTS] = {};
    std::vector<FakeModule> modules;
    bool discovery = false;
    // Optional fault hook: sees each request and the regular answer, returns what is really sent.
    std::function<std::optional<Reply>(const Req&, std::optional<Reply>)> fault;

    FakeModule* BySerial(uint32_t serial)
    {
        for (FakeModule& m : modules)
            if ((m.identity & 0xFFFFFF) == serial && !m.silent)
                return &m;
        return nullptr;
    }
    FakeModule* ByAddress(uint32_t address)
    {
        for (FakeModule& m : modules)
            if ((m.identity >> 24) == address && !m.silent)
                return &m;
        return nullptr;
    }

    std::optional<Reply> Answer(const Req& r)
    {
        std::optional<Reply> reply = Regular(r);
        return fault ? fault(r, reply) : reply;
    }

private:
    std::optional<Reply> Regular(const Req& r)
    {
        if (r.address == CPU_ADDR)
        {
            if (r.kind == REQ_READ && r.reg == REG_SERIAL)
                return Reply{CPU_ADDR, REG_SERIAL, cpuSerial};
            if (r.reg >= REG_STACK && r.reg < REG_STACK + STACK_SLOTS)
            {
                if (r.kind == REQ_WRITE)
                    stack[r.reg - REG_STACK] = r.value;
                return Reply{CPU_ADDR, r.reg, stack[r.reg - REG_STACK]};
            }
            return std::nullopt;
        }
        if (r.address == PNP_ADDR && r.kind == REQ_WRITE)
        {
            switch (r.reg)
            {
            case REG_PNP_START:
                discovery = true;
                for (FakeModule& m : modules)
                    m.stopped = false;
                return Reply{PNP_ADDR, REG_PNP_START, 0};
            case REG_PNP_POLL:
                for (FakeModule& m : modules)
                    if (discovery && !m.stopped && !m.silent && m.poll == static_cast<int>(r.value))
                        return Reply{PNP_ADDR, REG_PNP_POLL, m.identity};
                return Reply{PNP_ADDR, REG_PNP_POLL, 0};
            case REG_IDENTITY:
                if (FakeModule* m = BySerial(r.value & 0xFFFFFF))
                {
                    m->identity = r.value;
                    return Reply{PNP_ADDR, REG_IDENTITY, r.value};
                }
                return std::nullopt;
            case REG_PNP_STOP:
                if (FakeModule* m = BySerial(r.value & 0xFFFFFF))
                    m->stopped = true;
                return Reply{PNP_ADDR, REG_PNP_STOP, 0};
            case REG_PNP_MODIFICATION:
            case REG_PNP_BOARD_SERIAL:
            case REG_PNP_ASSEMBLY_SERIAL:
                if (FakeModule* m = BySerial(r.value & 0xFFFFFF))
                {
                    const uint32_t v = r.reg == REG_PNP_MODIFICATION ? static_cast<uint32_t>(m->modification)
                                       : r.reg == REG_PNP_BOARD_SERIAL ? m->board
                                                                       : m->assembly;
                    return Reply{PNP_ADDR, r.reg, v};
                }
                return std::nullopt;
            default:
                return std::nullopt;
            }
        }
        if (r.kind == REQ_READ)
            if (FakeModule* m = ByAddress(r.address))
            {
                if (r.reg == REG_SERIAL)
                    return Reply{r.address, REG_SERIAL, m->identity};
                if (r.reg == REG_MODIFICATION)
                    return Reply{r.address, REG_MODIFICATION, static_cast<uint32_t>(m->modification)};
                if (r.reg == REG_FIRMWARE)
                    return Reply{r.address, REG_FIRMWARE, m->firmware};
            }
        return std::nullopt;
    }
};

class EngineHarness
{
public:
    CStackEngine engine;
    ScriptedInstrument inst;
    std::vector<Req> sent;
    std::vector<std::wstring> texts;
    std::optional<Reply> pending; // the register frame that arrives next, if any
    int frames = 0;

    EngineHarness()
    {
        SetDebugOutputSink([this](const std::wstring& t) { texts.push_back(t); });
    }
    ~EngineHarness() { SetDebugOutputSink(nullptr); }

    // A start as the link worker does it: steps 0, the state, the status text.
    void Start(bool plugAndPlay)
    {
        engine.StartSequence(plugAndPlay);
        DebugOutput(engine.Describe());
    }

    // One received frame: a register frame with `reply`, or a frame of another kind.
    void Frame(const std::optional<Reply>& reply)
    {
        ++frames;
        if (reply && engine.m_nState != STATE_IDLE)
            engine.Step(reply->address, reply->regWord, reply->value);
        if (engine.m_nState != STATE_IDLE && engine.m_nReqKind != REQ_NONE)
        {
            const Req r{engine.m_nReqKind, engine.m_nReqAddress, engine.m_nReqRegister, engine.m_nReqValue};
            engine.m_nReqKind = REQ_NONE;
            sent.push_back(r);
            pending = inst.Answer(r);
        }
        else
            engine.Step(0, 0, 0);
    }

    // Lets the instrument talk until the engine rests (idle, or done with discovery) or the frame
    // budget is spent. Returns whether it came to rest.
    bool Run(int maxFrames = 100000)
    {
        for (int i = 0; i < maxFrames; ++i)
        {
            std::optional<Reply> next = pending;
            pending.reset();
            Frame(next);
            if (engine.m_nState == STATE_IDLE || engine.m_nState == STATE_PNP_DONE)
                return true;
        }
        return false;
    }

    // A module present at `address` and in the next free stack slot.
    FakeModule& AddStacked(uint32_t address, uint32_t serial, int32_t modification = 0, uint32_t firmware = 0)
    {
        FakeModule m;
        m.identity = (address << 24) | serial;
        m.modification = modification;
        m.firmware = firmware;
        m.poll = static_cast<int>(inst.modules.size());
        inst.modules.push_back(m);
        for (uint32_t& slot : inst.stack)
            if (slot == 0)
            {
                slot = address;
                break;
            }
        return inst.modules.back();
    }
};
