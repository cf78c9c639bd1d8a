// The element names tree construction and the converter tell apart, as one enum of tag ids.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace html {

// Every name tree construction or the plain-text converter acts on, in the lower-case spelling the
// tokenizer delivers. SVG_TAG entries are also spelled differently in the SVG namespace
// ("clippath" there is "clipPath"). Names not listed are Tag::Unknown. The table is laid out by
// hand: the formatter would pull it apart.
// clang-format off
#define VPLAN_HTML_TAGS(TAG, SVG_TAG)                                                                \
  TAG(A, "a") TAG(Address, "address") TAG(AnnotationXml, "annotation-xml") TAG(Applet, "applet")     \
  TAG(Area, "area") TAG(Article, "article") TAG(Aside, "aside") TAG(B, "b") TAG(Base, "base")        \
  TAG(Basefont, "basefont") TAG(Bgsound, "bgsound") TAG(Big, "big") TAG(Blockquote, "blockquote")    \
  TAG(Body, "body") TAG(Br, "br") TAG(Button, "button") TAG(Caption, "caption")                      \
  TAG(Center, "center") TAG(Code, "code") TAG(Col, "col") TAG(Colgroup, "colgroup")                  \
  TAG(Datalist, "datalist") TAG(Dd, "dd") TAG(Del, "del") TAG(Desc, "desc") TAG(Details, "details")  \
  TAG(Dialog, "dialog") TAG(Dir, "dir") TAG(Div, "div") TAG(Dl, "dl") TAG(Dt, "dt") TAG(Em, "em")    \
  TAG(Embed, "embed") TAG(Fieldset, "fieldset") TAG(Figcaption, "figcaption") TAG(Figure, "figure")  \
  TAG(Font, "font") TAG(Footer, "footer") TAG(Form, "form") TAG(Frame, "frame")                      \
  TAG(Frameset, "frameset") TAG(H1, "h1") TAG(H2, "h2") TAG(H3, "h3") TAG(H4, "h4") TAG(H5, "h5")    \
  TAG(H6, "h6") TAG(Head, "head") TAG(Header, "header") TAG(Hgroup, "hgroup") TAG(Hr, "hr")          \
  TAG(Html, "html") TAG(I, "i") TAG(Iframe, "iframe") TAG(Image, "image") TAG(Img, "img")            \
  TAG(Input, "input") TAG(Keygen, "keygen") TAG(Li, "li") TAG(Link, "link") TAG(Listing, "listing")   \
  TAG(Main, "main") TAG(Malignmark, "malignmark") TAG(Marquee, "marquee") TAG(Math, "math")          \
  TAG(Menu, "menu") TAG(Meta, "meta") TAG(Mglyph, "mglyph") TAG(Mi, "mi") TAG(Mn, "mn")              \
  TAG(Mo, "mo") TAG(Ms, "ms") TAG(Mtext, "mtext") TAG(Nav, "nav") TAG(Nobr, "nobr")                  \
  TAG(Noembed, "noembed") TAG(Noframes, "noframes") TAG(Noscript, "noscript") TAG(Object, "object")  \
  TAG(Ol, "ol") TAG(Optgroup, "optgroup") TAG(Option, "option") TAG(P, "p") TAG(Param, "param")      \
  TAG(Plaintext, "plaintext") TAG(Pre, "pre") TAG(Rb, "rb") TAG(Rp, "rp") TAG(Rt, "rt")              \
  TAG(Rtc, "rtc") TAG(Ruby, "ruby") TAG(S, "s") TAG(Script, "script") TAG(Search, "search")          \
  TAG(Section, "section") TAG(Select, "select") TAG(Selectedcontent, "selectedcontent")              \
  TAG(Small, "small") TAG(Source, "source") TAG(Span, "span") TAG(Strike, "strike")                  \
  TAG(Strong, "strong") TAG(Style, "style") TAG(Sub, "sub") TAG(Summary, "summary") TAG(Sup, "sup")  \
  TAG(Svg, "svg") TAG(Table, "table") TAG(Tbody, "tbody") TAG(Td, "td") TAG(Template, "template")    \
  TAG(Textarea, "textarea") TAG(Tfoot, "tfoot") TAG(Th, "th") TAG(Thead, "thead")                    \
  TAG(Title, "title") TAG(Tr, "tr") TAG(Track, "track") TAG(Tt, "tt") TAG(U, "u") TAG(Ul, "ul")      \
  TAG(Var, "var") TAG(Wbr, "wbr") TAG(Xmp, "xmp")                                                    \
  SVG_TAG(AltGlyph, "altglyph", "altGlyph") SVG_TAG(AltGlyphDef, "altglyphdef", "altGlyphDef")       \
  SVG_TAG(AltGlyphItem, "altglyphitem", "altGlyphItem")                                              \
  SVG_TAG(AnimateColor, "animatecolor", "animateColor")                                              \
  SVG_TAG(AnimateMotion, "animatemotion", "animateMotion")                                           \
  SVG_TAG(AnimateTransform, "animatetransform", "animateTransform")                                  \
  SVG_TAG(ClipPath, "clippath", "clipPath") SVG_TAG(FeBlend, "feblend", "feBlend")                   \
  SVG_TAG(FeColorMatrix, "fecolormatrix", "feColorMatrix")                                           \
  SVG_TAG(FeComponentTransfer, "fecomponenttransfer", "feComponentTransfer")                         \
  SVG_TAG(FeComposite, "fecomposite", "feComposite")                                                 \
  SVG_TAG(FeConvolveMatrix, "feconvolvematrix", "feConvolveMatrix")                                  \
  SVG_TAG(FeDiffuseLighting, "fediffuselighting", "feDiffuseLighting")                               \
  SVG_TAG(FeDisplacementMap, "fedisplacementmap", "feDisplacementMap")                               \
  SVG_TAG(FeDistantLight, "fedistantlight", "feDistantLight")                                        \
  SVG_TAG(FeDropShadow, "fedropshadow", "feDropShadow") SVG_TAG(FeFlood, "feflood", "feFlood")       \
  SVG_TAG(FeFuncA, "fefunca", "feFuncA") SVG_TAG(FeFuncB, "fefuncb", "feFuncB")                      \
  SVG_TAG(FeFuncG, "fefuncg", "feFuncG") SVG_TAG(FeFuncR, "fefuncr", "feFuncR")                      \
  SVG_TAG(FeGaussianBlur, "fegaussianblur", "feGaussianBlur") SVG_TAG(FeImage, "feimage", "feImage") \
  SVG_TAG(FeMerge, "femerge", "feMerge") SVG_TAG(FeMergeNode, "femergenode", "feMergeNode")          \
  SVG_TAG(FeMorphology, "femorphology", "feMorphology") SVG_TAG(FeOffset, "feoffset", "feOffset")    \
  SVG_TAG(FePointLight, "fepointlight", "fePointLight")                                              \
  SVG_TAG(FeSpecularLighting, "fespecularlighting", "feSpecularLighting")                            \
  SVG_TAG(FeSpotLight, "fespotlight", "feSpotLight") SVG_TAG(FeTile, "fetile", "feTile")             \
  SVG_TAG(FeTurbulence, "feturbulence", "feTurbulence")                                              \
  SVG_TAG(ForeignObject, "foreignobject", "foreignObject") SVG_TAG(GlyphRef, "glyphref", "glyphRef") \
  SVG_TAG(LinearGradient, "lineargradient", "linearGradient")                                        \
  SVG_TAG(RadialGradient, "radialgradient", "radialGradient") SVG_TAG(TextPath, "textpath", "textPath")
// clang-format on

enum class Tag : uint16_t {
  Unknown,
#define VPLAN_TAG_ENUM(id, name) id,
#define VPLAN_SVG_TAG_ENUM(id, name, svg) id,
  VPLAN_HTML_TAGS(VPLAN_TAG_ENUM, VPLAN_SVG_TAG_ENUM)
#undef VPLAN_TAG_ENUM
#undef VPLAN_SVG_TAG_ENUM
      Count,
};

namespace detail {
// Tag ids of the names of one or two letters, by (first - 'a') * 27 + (second - 'a' + 1 or 0).
extern const std::array<uint16_t, 26 * 27> kShortTags;
Tag LookupLongTag(std::string_view name);
}  // namespace detail

// The tag id of a lower-case name; Tag::Unknown for a name not listed. Names of one or two letters
// (b, i, p, br, li, td...) are most of the tags of a message and are found by their letters alone.
inline Tag LookupTag(std::string_view name) {
  if (name.size() - 1 < 2 && name[0] >= 'a' && name[0] <= 'z') {
    const unsigned row = static_cast<unsigned>(name[0] - 'a') * 27;
    if (name.size() == 1) return static_cast<Tag>(detail::kShortTags[row]);
    if (name[1] >= 'a' && name[1] <= 'z')
      return static_cast<Tag>(detail::kShortTags[row + static_cast<unsigned>(name[1] - 'a' + 1)]);
  }
  return detail::LookupLongTag(name);
}
// The lower-case name of a listed tag ("" for Tag::Unknown).
std::string_view TagName(Tag tag);
// The name in the SVG namespace: the SVG spelling where it differs, else TagName.
std::string_view SvgTagName(Tag tag);

}  // namespace html
