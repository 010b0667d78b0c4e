// Growth of the context tree after each coded symbol, and what the model
// does when its memory is full.
#include <utility>

#include "toolkit/compress/ppmd_model.h"

namespace {

// Highest order at which pruneBranch keeps a one-state context whose following context has gone.
constexpr std::uint32_t kPruneOrderLimit = 9;
// Suffix chains are at most order + 1 long; the bound only guards the
// state lists below against a model that broke its own rules.
constexpr unsigned kMaxChain = 64;

std::uint8_t highFlag(std::uint8_t symbol) { return symbol >= 0x40 ? 0x08 : 0; }

}  // namespace

// Looks at four states per bound check: up to three states past the last
// are read, which the block's spare room past its end keeps in memory.
PpmdState* PpmdModel::findSymbol(PpmdContext* ctx, std::uint8_t symbol) {
  PpmdState* s = states(ctx);
  PpmdState* const last = s + ctx->stateCountMinusOne;
  for (;; s += 4) {
    if (s[0].symbol == symbol) break;
    if (s[1].symbol == symbol) {
      s += 1;
      break;
    }
    if (s[2].symbol == symbol) {
      s += 2;
      break;
    }
    if (s[3].symbol == symbol) {
      s += 3;
      break;
    }
    if (s + 3 >= last) break;
  }
  if (s > last || s->symbol != symbol) {
    m_broken = true;
    return nullptr;
  }
  return s;
}

void PpmdModel::raiseFreq(PpmdContext* ctx, PpmdState* s, unsigned step) {
  // Keeps these side raises clear of the halving limit: 114 + 2 is 116, so no halving is needed
  // here.
  if (s->freq < 115) {
    s->freq = std::uint8_t(s->freq + step);
    ctx->freqSum = std::uint16_t(ctx->freqSum + step);
  }
}

// ctx is the context in which the symbol was coded; those from m_topContext down to it escaped and
// lack the symbol. The steps are to raise the symbol in the next suffix, find or build the context
// to continue in, then add the symbol to each context that escaped. A successor is 0 for none, an
// offset into the text for a context not built yet, or the offset of a context.
void PpmdModel::extendModel(PpmdContext* ctx) {
  PpmdState* const coded = m_codedState;
  // Copied now, because the calls below may change the coded state's record or move it.
  const std::uint32_t f = coded->freq;
  const std::uint8_t y = coded->symbol;
  std::uint32_t fs = coded->successor;
  PpmdState* p = nullptr;

  if (f <= 30 && ctx->suffix) {
    PpmdContext* pc = suffix(ctx);
    if (pc->stateCountMinusOne) {
      // The state found here is handed to the chain builders, which then neither search this
      // suffix nor raise the symbol in it a second time.
      p = findSymbol(pc, y);
      if (!p) return;
      if (p != states(pc) && p[0].freq >= p[-1].freq) {
        std::swap(p[0], p[-1]);
        --p;
      }
      raiseFreq(pc, p, 2);
    } else {
      p = oneState(pc);
      if (p->freq < 32) ++p->freq;
    }
  }

  // At full order the successor points into the text, since the coding loops handle a real context
  // themselves. The context is built from the text and no new state is needed, as nothing escaped.
  if (m_orderDrop == 0 && fs) {
    PpmdContext* next = buildSuccessorChain(true, p, ctx);
    if (!next) {
      if (!m_broken) onMemoryFull(m_topContext, ctx, fs);
      return;
    }
    coded->successor = offsetOf(next);
    m_topContext = next;
    return;
  }

  *m_text++ = y;
  // The position after the symbol, where the next one will be written; a state pointing here can
  // be turned into a context later.
  std::uint32_t successor = offsetOf(m_text);
  // Text grows up and units grow down, so their meeting means the memory is full.
  if (m_text >= m_unitsStart) {
    onMemoryFull(m_topContext, ctx, fs);
    return;
  }

  PpmdContext* next = nullptr;
  if (!fs) {
    next = linkToText(p, ctx);
  } else if (!isContext(fs)) {
    next = buildSuccessorChain(false, p, ctx);
  } else {
    next = context(fs);
  }
  if (!next) {
    // Passes 0 because there is no finished context to continue in. A broken model skips the
    // recovery and lets the coding loop stop.
    if (!m_broken) onMemoryFull(m_topContext, ctx, 0);
    return;
  }
  fs = offsetOf(next);

  // At full order the new states link straight to the context, so nothing will point at the text
  // byte just written and it is taken back.
  if (--m_orderDrop == 0) {
    successor = fs;
    if (m_topContext != ctx) --m_text;
  } else if (m_restoreMethod > 2) {
    successor = fs;
    m_text = m_block;
    m_orderDrop = 0;
  }

  const std::uint32_t ns = ctx->stateCountMinusOne;
  // Roughly the weight of the other symbols in ctx. In a binary context these bytes belong to its
  // state, but then ctx is the top context and the loop that uses the value does not run.
  const std::uint32_t s0 = std::uint32_t(ctx->freqSum) - ns - f;
  const std::uint8_t flag = highFlag(y);
  PpmdContext* pc = m_topContext;
  for (; pc != ctx; pc = suffix(pc)) {
    const std::uint32_t ns1 = pc->stateCountMinusOne;
    PpmdState* s;
    if (ns1 != 0) {
      s = states(pc);
      // An odd ns1 means an even number of states and so a full last unit: four states fill two
      // units and the fifth needs a third. With an even ns1 half a unit is free.
      if (ns1 & 1) {
        auto* grown = reinterpret_cast<PpmdState*>(growRun(reinterpret_cast<std::uint8_t*>(s), (ns1 + 1) / 2));
        // Leaves pc at the first context without the new state, which tells onMemoryFull how far
        // to undo.
        if (!grown) break;
        s = grown;
        pc->states = offsetOf(s);
      }
      if (3 * ns1 + 1 < ns) pc->freqSum = std::uint16_t(pc->freqSum + 1);
    } else {
      s = reinterpret_cast<PpmdState*>(newRun(1));
      if (!s) break;
      *s = *oneState(pc);
      // The states field overlays the state kept inside a binary context, so the state has to be
      // copied out first.
      pc->states = offsetOf(s);
      s->freq = std::uint8_t(s->freq < 30 ? 2 * s->freq : 120);
      // The seed left by the last miss in a binary context becomes the escape share, with 1 more
      // when ctx has over three states.
      pc->freqSum = std::uint16_t(s->freq + m_escapeSeed + (ns > 2 ? 1 : 0));
    }
    // Estimates the new freq from the symbol's weight in ctx. With f = 4, s0 = 6 and freqSum 10,
    // cf is 2 * 4 * 16 = 128 and sf is 16; 128 is not below 96 nor above 144, so the freq is 4.
    // With f = 2 and s0 = 8, cf is 64 and sf 18, which gives 2.
    const std::uint32_t cf = 2 * f * (std::uint32_t(pc->freqSum) + 6);
    const std::uint32_t sf = s0 + pc->freqSum;
    std::uint32_t freq;
    if (cf < 6 * sf) {
      freq = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      // The sum grows by 4 although the freq is 1 to 3; the difference goes to the escape share.
      pc->freqSum = std::uint16_t(pc->freqSum + 4);
    } else {
      freq = 4 + (cf > 9 * sf ? 1 : 0) + (cf > 12 * sf ? 1 : 0) + (cf > 15 * sf ? 1 : 0);
      pc->freqSum = std::uint16_t(pc->freqSum + freq);
    }
    s[ns1 + 1] = {y, std::uint8_t(freq), successor};
    pc->stateCountMinusOne = std::uint8_t(ns1 + 1);
    pc->flags |= flag;
  }
  if (pc != ctx) {
    onMemoryFull(pc, ctx, fs);
    return;
  }
  m_topContext = context(fs);
}

// Turns a text position into real contexts. It walks down the suffixes collecting the symbol's
// states that point to the same position, until one points to a context or the root is done, then
// builds a one-state context for each. With skip the coded state is left out and the caller links
// it. Returns the longest context, or null when memory runs out or the model is broken.
PpmdContext* PpmdModel::buildSuccessorChain(bool skip, PpmdState* p1, PpmdContext* ctx) {
  const std::uint32_t textRef = m_codedState->successor;
  const std::uint8_t y = m_codedState->symbol;
  PpmdState* chain[kMaxChain];
  unsigned n = 0;
  PpmdContext* pc = ctx;

  if (!skip) chain[n++] = m_codedState;
  if (ctx->suffix) {
    PpmdState* p = p1;
    if (p) pc = suffix(ctx);
    for (;;) {
      if (!p) {
        pc = suffix(pc);
        if (pc->stateCountMinusOne) {
          p = findSymbol(pc, y);
          if (!p) return nullptr;
          raiseFreq(pc, p, 1);
        } else {
          p = oneState(pc);
          if (suffix(pc)->stateCountMinusOne == 0 && p->freq < 24) ++p->freq;
        }
      }
      // A different successor has to be a context already; it becomes the suffix of the shortest
      // new one.
      if (p->successor != textRef) {
        if (!isContext(p->successor)) {
          m_broken = true;
          return nullptr;
        }
        pc = context(p->successor);
        break;
      }
      if (n == kMaxChain) {
        m_broken = true;
        return nullptr;
      }
      chain[n++] = p;
      p = nullptr;
      if (!pc->suffix) break;
    }
  }
  if (n == 0) return pc;

  if (textRef >= m_size) {
    m_broken = true;
    return nullptr;
  }
  // The symbol that followed in the text; the one state of each new context predicts it.
  const std::uint8_t z = m_block[textRef];
  PpmdContext made{};
  made.stateCountMinusOne = 0;
  made.flags = std::uint8_t((y >= 0x40 ? 0x10 : 0) | highFlag(z));
  PpmdState* one = oneState(&made);
  one->symbol = z;
  one->successor = textRef + 1;
  if (pc->stateCountMinusOne) {
    const PpmdState* s = findSymbol(pc, z);
    if (!s) return nullptr;
    // Inherits a freq from the suffix. With three states, freqSum 12 and freq 3, cf is 2 and s0 is
    // 8, so 5 * 2 > 8 gives 2. With freqSum 16 and freq 7, cf is 6 and the result is 1 + 19 / 8 =
    // 3.
    const std::uint32_t cf = s->freq - 1u;
    const std::uint32_t s0 = std::uint32_t(pc->freqSum) - pc->stateCountMinusOne - cf;
    // s0 is a divisor below, so 0 has to be caught here.
    if (s0 == 0) {
      m_broken = true;
      return nullptr;
    }
    one->freq = std::uint8_t(1 + (2 * cf <= s0 ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0));
  } else {
    one->freq = oneState(pc)->freq;
  }

  // Builds from the shortest up, as each context needs its suffix first. If memory runs out, the
  // states already linked have complete contexts and the rest still point into the text.
  while (n) {
    auto* c = reinterpret_cast<PpmdContext*>(newContextUnit());
    if (!c) return nullptr;
    *c = made;
    c->suffix = offsetOf(pc);
    chain[--n]->successor = offsetOf(c);
    pc = c;
  }
  return pc;
}

// For a coded state without a successor. It points that state, and those of the same symbol down
// the suffixes, to the current text position until one has a successor, adding 1 to m_orderDrop
// for each. Returns the context to continue in: the root if no state had a successor, or null on
// failure.
PpmdContext* PpmdModel::linkToText(PpmdState* p1, PpmdContext* ctx) {
  const std::uint32_t textRef = offsetOf(m_text);
  const std::uint8_t y = m_codedState->symbol;
  PpmdState* chain[kMaxChain];
  unsigned n = 0;
  chain[n++] = m_codedState;
  m_codedState->successor = textRef;
  ++m_orderDrop;
  PpmdContext* const start = ctx;
  PpmdContext* pc = ctx;
  PpmdState* p = p1;
  if (p) pc = suffix(ctx);

  bool frozen = false;
  for (;;) {
    if (!p) {
      if (!pc->suffix) {
        if (m_restoreMethod <= 2) return pc;
        frozen = true;
        break;
      }
      pc = suffix(pc);
      if (pc->stateCountMinusOne) {
        p = findSymbol(pc, y);
        if (!p) return nullptr;
        raiseFreq(pc, p, 2);
      } else {
        p = oneState(pc);
        if (p->freq < 32) ++p->freq;
      }
    }
    if (p->successor) break;
    if (n == kMaxChain) {
      m_broken = true;
      return nullptr;
    }
    chain[n++] = p;
    p->successor = textRef;
    ++m_orderDrop;
    p = nullptr;
  }

  if (!frozen && m_restoreMethod > 2) {
    if (!isContext(p->successor)) {
      m_broken = true;
      return nullptr;
    }
    pc = context(p->successor);
    frozen = true;
  }
  if (frozen) {
    while (n) chain[--n]->successor = offsetOf(pc);
    // The caller counts m_orderDrop down from 1 to 0 and may take one text byte back, so starting
    // one byte in keeps m_text inside the block.
    m_text = m_block + 1;
    m_orderDrop = 1;
    return pc;
  }

  // Contexts lie above the text, so this successor is still a text position. buildSuccessorChain
  // works on m_codedState, which is therefore swapped for p during the call.
  if (p->successor <= textRef) {
    PpmdState* const saved = m_codedState;
    m_codedState = p;
    PpmdContext* built = buildSuccessorChain(false, nullptr, pc);
    m_codedState = saved;
    p->successor = built ? offsetOf(built) : 0;
  }
  // Only the coded state was linked and it is in the top context, so it can point to the real
  // context at once and the text byte is not needed.
  if (m_orderDrop == 1 && start == m_topContext) {
    m_codedState->successor = p->successor;
    --m_text;
  }
  return p->successor ? context(p->successor) : nullptr;
}

// Fits the run to a state count the caller has already lowered and rebuilds freqSum and flags.
// Scale is 0 to keep the frequencies or 1 to halve them, rounding up: 5 and 2 with freqSum 10
// leave an escape of 3 and become 3 and 1 with freqSum 4 + 2 = 6.
void PpmdModel::resizeContext(PpmdContext* ctx, std::uint32_t oldUnits, unsigned scale) {
  const std::uint32_t n = ctx->stateCountMinusOne;
  auto* s = reinterpret_cast<PpmdState*>(trimRun(reinterpret_cast<std::uint8_t*>(states(ctx)), oldUnits, (n + 2) / 2));
  ctx->states = offsetOf(s);
  std::uint8_t flags = std::uint8_t((ctx->flags & (0x10 + 0x04 * scale)) + highFlag(s[0].symbol));
  std::int32_t escape = std::int32_t(ctx->freqSum) - s[0].freq;
  s[0].freq = std::uint8_t((s[0].freq + scale) >> scale);
  std::uint32_t sum = s[0].freq;
  for (std::uint32_t i = 1; i <= n; ++i) {
    escape -= s[i].freq;
    s[i].freq = std::uint8_t((s[i].freq + scale) >> scale);
    sum += s[i].freq;
    flags |= highFlag(s[i].symbol);
  }
  ctx->flags = flags;
  ctx->freqSum = std::uint16_t(sum + std::uint32_t((escape + std::int32_t(scale)) >> scale));
}

// Cuts off the ends of the branches and returns null if ctx itself was freed, so the caller must
// clear its link. A state that loses its context here keeps a successor of 0 and only goes in the
// next pass, which is why onMemoryFull repeats the call.
PpmdContext* PpmdModel::pruneBranch(PpmdContext* ctx, std::uint32_t order) {
  if (ctx->stateCountMinusOne == 0) {
    PpmdState* s = oneState(ctx);
    if (isContext(s->successor)) {
      PpmdContext* next = order < m_modelOrder ? pruneBranch(context(s->successor), order + 1) : nullptr;
      s->successor = next ? offsetOf(next) : 0;
      if (next || order <= kPruneOrderLimit) return ctx;
    }
    putSingleUnit(reinterpret_cast<std::uint8_t*>(ctx));
    return nullptr;
  }

  const std::int32_t n = ctx->stateCountMinusOne;
  const std::uint32_t units = std::uint32_t(n + 2) / 2;
  auto* first = reinterpret_cast<PpmdState*>(raiseRun(reinterpret_cast<std::uint8_t*>(states(ctx)), units));
  ctx->states = offsetOf(first);
  std::int32_t i = n;
  for (PpmdState* s = first + n; s >= first; --s) {
    if (!isContext(s->successor)) {
      s->successor = 0;
      // Walking from the back, states without a context are swapped behind those that stay, so i
      // ends as the index of the last one kept.
      std::swap(*s, first[i--]);
    } else {
      PpmdContext* next = order < m_modelOrder ? pruneBranch(context(s->successor), order + 1) : nullptr;
      s->successor = next ? offsetOf(next) : 0;
    }
  }
  // The root keeps all its states, whatever their successors.
  if (i == n || order == 0) return ctx;

  if (i < 0) {
    putRun(reinterpret_cast<std::uint8_t*>(first), units);
    putSingleUnit(reinterpret_cast<std::uint8_t*>(ctx));
    return nullptr;
  }
  ctx->stateCountMinusOne = std::uint8_t(i);
  if (i == 0) {
    ctx->flags = std::uint8_t((ctx->flags & 0x10) + highFlag(first[0].symbol));
    *oneState(ctx) = first[0];
    putRun(reinterpret_cast<std::uint8_t*>(first), units);
    // Brings the freq down to the scale of a binary context: 29 becomes 5.
    oneState(ctx)->freq = std::uint8_t((oneState(ctx)->freq + 11) >> 3);
  } else {
    resizeContext(ctx, units, ctx->freqSum > 16 * std::uint32_t(i) ? 1 : 0);
  }
  return ctx;
}

// Works from the deepest contexts up, clearing links into the text on the way. Contexts with
// several states stay; a binary one goes when nothing follows it and its suffix is binary as well.
PpmdContext* PpmdModel::dropSingleStateContexts(PpmdContext* ctx, std::uint32_t order) {
  auto dropBelow = [&](PpmdState* s) {
    PpmdContext* next = isContext(s->successor) && order < m_modelOrder
                            ? dropSingleStateContexts(context(s->successor), order + 1)
                            : nullptr;
    s->successor = next ? offsetOf(next) : 0;
  };
  if (ctx->stateCountMinusOne) {
    PpmdState* first = states(ctx);
    for (PpmdState* s = first + ctx->stateCountMinusOne; s >= first; --s) dropBelow(s);
    return ctx;
  }
  PpmdState* s = oneState(ctx);
  dropBelow(s);
  const PpmdContext* below = suffix(ctx);
  if (!s->successor && (below->stateCountMinusOne == 0 || below->flags == 0xFF)) {
    putRun(reinterpret_cast<std::uint8_t*>(ctx), 1);
    return nullptr;
  }
  return ctx;
}

// pcStop is the first context the failed extension did not reach, ctx the one that coded the
// symbol, and fs the context to continue in or 0. Encoder and decoder get here at the same symbol,
// so every path has to depend on model state alone.
void PpmdModel::onMemoryFull(PpmdContext* pcStop, PpmdContext* ctx, std::uint32_t fs) {
  m_text = m_block;

  // Take back the states the failed extension added.
  PpmdContext* pc = m_topContext;
  for (; pc != pcStop; pc = suffix(pc)) {
    // The new state was appended last, so lowering the count removes it. Its freq stays in freqSum
    // and passes to the escape share.
    if (--pc->stateCountMinusOne == 0) {
      PpmdState* first = states(pc);
      pc->flags = std::uint8_t((pc->flags & 0x10) + highFlag(first->symbol));
      *oneState(pc) = *first;
      putSingleUnit(reinterpret_cast<std::uint8_t*>(first));
      oneState(pc)->freq = std::uint8_t((oneState(pc)->freq + 11) >> 3);
    } else {
      // The count is already lowered, so the old size is one state more: two left means three
      // before, in two units.
      resizeContext(pc, (pc->stateCountMinusOne + 3u) / 2, 0);
    }
  }
  // These contexts never got the symbol, so a binary one loses half its freq and the others gain
  // escape share.
  for (; pc != ctx; pc = suffix(pc)) {
    if (pc->stateCountMinusOne == 0) {
      PpmdState* s = oneState(pc);
      s->freq = std::uint8_t(s->freq - (s->freq >> 1));
    } else {
      pc->freqSum = std::uint16_t(pc->freqSum + 4);
      if (pc->freqSum > 128 + 4u * pc->stateCountMinusOne) resizeContext(pc, (pc->stateCountMinusOne + 2u) / 2, 1);
    }
  }

  if (m_restoreMethod > 2) {
    // A frozen model keeps coding in the context in hand; when the
    // extension stopped before it had one, the root takes its place.
    m_topContext = fs && isContext(fs) ? context(fs) : rootOf(m_topContext);
    if ((freeCount(1) & 1) == 0) ++m_glueCount;
    return;
  }
  // Thins the tree once and then becomes method 3, so the next time memory is full the frozen
  // branch above is taken.
  if (m_restoreMethod == 2) {
    m_topContext = rootOf(m_topContext);
    dropSingleStateContexts(m_topContext, 0);
    m_restoreMethod = 3;
    m_glueCount = 0;
    m_orderDrop = std::int32_t(m_modelOrder);
    return;
  }
  // Pruning starts only when at least half the block is in use, and repeats until three quarters
  // or less are.
  if (m_restoreMethod == 1 && bytesInUse() >= m_size / 2) {
    m_topContext = rootOf(m_topContext);
    // A pass that frees nothing leaves the next one nothing to free either.
    std::uint32_t inUse = bytesInUse();
    for (;;) {
      pruneBranch(m_topContext, 0);
      reclaimTextRoom();
      const std::uint32_t after = bytesInUse();
      if (after <= 3 * (m_size / 4) || after >= inUse) break;
      inUse = after;
    }
    m_glueCount = 0;
    m_orderDrop = std::int32_t(m_modelOrder);
    return;
  }
  // Method 0, or method 1 with less than half in use: the model starts again from a fresh root.
  beginModel(m_modelOrder, m_restoreMethod);
}
