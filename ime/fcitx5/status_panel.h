#pragma once

#include "text_committer.h"

#include <fcitx-utils/trackableobject.h>
#include <fcitx/inputcontext.h>
#include <string>

namespace pelkora {

/// Shows the app's push-to-talk status at the text cursor, in the input
/// panel's auxiliary line of the field being dictated into: drawn by the
/// input method's own panel, so no window appears and nothing takes focus.
/// A field on the Wayland input-method protocol also gets it as preedit text:
/// compositors such as sway do not draw the input method's panel, but the
/// field itself draws its preedit.
class StatusPanel {
public:
    explicit StatusPanel(TextCommitter& committer);

    /// Shows @p text in the field a commit would go to (@p preferred first),
    /// taking it away from the field that showed the last one; an empty text
    /// only takes it away. False when no field could show it.
    bool show(const std::string& text, fcitx::InputContext* preferred);

    /// Takes the status out of the field's preedit, so that a commit next
    /// holds only its own text (the panel line stays until the next show).
    void leavePreedit();

private:
    void clear();

    TextCommitter& m_committer;
    fcitx::TrackableObjectReference<fcitx::InputContext> m_shownIn;
    bool m_inPreedit = false;
};

} // namespace pelkora
