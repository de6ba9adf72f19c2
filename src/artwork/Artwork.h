// The program icon, the tool buttons' glyphs (drawn, each with its disabled image) and the
// substitutes for the Windows fonts the window names.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vfe {

enum class Glyph { AddSheet, Floppy, Cross, RenameSheet, Exclamation };

// The program icon, size x size pixels, drawn from its outlines at that size: the window shows
// it at 32 x 32, the icon writer puts it into the desktop's icon theme at the other sizes.
QPixmap ProgramIcon(int size = 32);
// A 16 x 16 glyph.
QPixmap GlyphImage(Glyph glyph);
// The grey, embossed image a flat button shows while it is disabled.
QPixmap DisabledImage(const QPixmap& glyph);
// The glyph as an icon; withDisabled adds the drawn disabled image.
QIcon GlyphIcon(Glyph glyph, bool withDisabled);

// Maps "MS Sans Serif", "Lucida Sans Unicode" and "Lucida Console" onto installed families.
// Safe to call more than once.
void InstallFontSubstitutes();

} // namespace vfe
