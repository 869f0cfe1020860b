/* A stand-in for OBS's "browser_source" (which needs CEF and is absent from Debian's OBS):
 * an invisible video input with the browser source's settings and defaults, enough for
 * obs-websocket to create, list, configure and show it. */
#include <obs-module.h>

/* Exports the entry points that libobs looks up when it loads a module. */
OBS_DECLARE_MODULE()

struct browser_stub {
    /* The size is the part of the settings that the stub keeps for itself; the rest stays in OBS's
       own settings object. */
    uint32_t width;
    uint32_t height;
};

static const char* stub_name(void* type_data) {
    (void)type_data;
    return "Browser";
}

/* Runs on creation and again when the settings change. A key that was never set reads as its
   default, so an input created without a size becomes 800 by 600. */
static void stub_update(void* data, obs_data_t* settings) {
    struct browser_stub* stub = data;
    stub->width = (uint32_t)obs_data_get_int(settings, "width");
    stub->height = (uint32_t)obs_data_get_int(settings, "height");
}

static void* stub_create(obs_data_t* settings, obs_source_t* source) {
    (void)source;
    /* Zeroed memory from OBS's allocator, which stub_destroy() has to release with bfree(). */
    struct browser_stub* stub = bzalloc(sizeof(*stub));
    stub_update(stub, settings);
    return stub;
}

static void stub_destroy(void* data) {
    bfree(data);
}

static uint32_t stub_width(void* data) {
    return ((struct browser_stub*)data)->width;
}

static uint32_t stub_height(void* data) {
    return ((struct browser_stub*)data)->height;
}

/* Defaults answer reads of unset keys without being stored as the user's own values. */
static void stub_defaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, "url", "https://obsproject.com/browser-source");
    obs_data_set_default_int(settings, "width", 800);
    obs_data_set_default_int(settings, "height", 600);
    obs_data_set_default_string(settings, "css",
                                "body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }");
    obs_data_set_default_bool(settings, "shutdown", false);
    obs_data_set_default_bool(settings, "restart_when_active", false);
    obs_data_set_default_bool(settings, "reroute_audio", false);
}

/* Draws nothing, so the source stays invisible while still reporting its size to the scene. */
static void stub_render(void* data, gs_effect_t* effect) {
    (void)data;
    (void)effect;
}

/* The id is the input kind that clients name when creating the source, so it has to match exactly.
   The flags declare video and no audio. */
static struct obs_source_info browser_stub_info = {
    .id = "browser_source",
    .type = OBS_SOURCE_TYPE_INPUT,
    .output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_DO_NOT_DUPLICATE,
    .get_name = stub_name,
    .create = stub_create,
    .destroy = stub_destroy,
    .update = stub_update,
    .get_width = stub_width,
    .get_height = stub_height,
    .get_defaults = stub_defaults,
    .video_render = stub_render,
};

bool obs_module_load(void) {
    obs_register_source(&browser_stub_info);
    return true;
}
