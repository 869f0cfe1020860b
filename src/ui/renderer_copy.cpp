/*
 * Turns a design state into the tab's texts and button flags, with no side effects.
 */
#include "ui/renderer_copy.h"

namespace lumarest {

RendererCopy renderer_copy(const RendererState& state) {
    RendererCopy copy;
    copy.current = "Текущее оформление: " + state.current;
    copy.status = state.text;
    // A pending name that is present but empty counts as no ready design, so it adds no second
    // line and leaves apply disabled.
    const bool ready = state.pending && !state.pending->empty();
    if (ready)
        copy.status += "\nГотово оформление " + *state.pending +
                       (state.automaticHeld ? ". Сохранён ваш выбор предыдущего оформления"
                                            : ". Будет применено автоматически после подключения и подготовки плашек");
    copy.apply_enabled = ready;
    copy.rollback_enabled = state.previous;
    return copy;
}

}  // namespace lumarest
