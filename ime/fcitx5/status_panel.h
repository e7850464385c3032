#pragma once

#include "text_committer.h"

#include <fcitx-utils/trackableobject.h>
#include <fcitx/inputcontext.h>
#include <string>

namespace pelkora {

/// Shows the app's push-to-talk status at the text cursor, in the input
/// panel's auxiliary line of the field being dictated into: drawn by the
/// input method's own panel, so no window appears and nothing takes focus.
class StatusPanel {
public:
    explicit StatusPanel(TextCommitter& committer);

    /// Shows @p text in the field a commit would go to (@p preferred first),
    /// taking it away from the field that showed the last one; an empty text
    /// only takes it away. False when no field could show it.
    bool show(const std::string& text, fcitx::InputContext* preferred);

private:
    void clear();

    TextCommitter& m_committer;
    fcitx::TrackableObjectReference<fcitx::InputContext> m_shownIn;
};

} // namespace pelkora
