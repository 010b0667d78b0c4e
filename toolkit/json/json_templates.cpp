// The registry of predefined JSON templates: texts by name, made on first
// use and freed by the toolkit's clean-up, after which the next use makes
// it again.
#include <mutex>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/json/json_model.h"

namespace {

std::mutex g_lock;
HashMap* g_templates = nullptr;

void freeTemplates() {
  std::lock_guard<std::mutex> hold(g_lock);
  delete g_templates;
  g_templates = nullptr;
}

HashMap* templatesLocked(bool make) {
  if (!g_templates && make) {
    g_templates = HashMap::create(HashMap::kDefaultBuckets);
    if (g_templates) registerCleanupStep(CleanupStep::kJsonPredefined, freeTemplates);
  }
  return g_templates;
}

}  // namespace

bool jsonPredefinedLookup(const char* name, CharBuilder& out) {
  out.clear();
  std::lock_guard<std::mutex> hold(g_lock);
  HashMap* map = templatesLocked(false);
  return map && name && map->getString(name, out);
}

bool jsonPredefinedInsert(const char* name, const char* text) {
  if (!name) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  HashMap* map = templatesLocked(true);
  return map && map->putString(name, text ? text : "");
}
