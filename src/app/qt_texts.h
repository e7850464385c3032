#pragma once

/// Qt's own texts in Chinese: dialog buttons, the file dialog, text-field
/// menus, from the catalogue that ships with Qt where it is installed (without
/// it they stay English), plus the few file-dialog words that catalogue lacks.
/// The default locale becomes Chinese (China) too, so that what Qt words from
/// the locale, such as a file's type in the file dialog, reads Chinese. The
/// app's own texts are Chinese literals, not translations. Once per process.
void installChineseQtTexts();
