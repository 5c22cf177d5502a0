/*
 * Checks how HtmlLinesLabel and HtmlLabel turn tagged text into positioned runs. Each test sizes a
 * label, sets its lines or caption and calls Layout(). Words then filters out the space runs, and
 * the tests compare each run's text, font, colour and coordinates with values measured by
 * QFontMetrics in the label's own font. The cases cover tags that nest and restore, the line steps
 * of <br> and <P>, word wrap with heightForWidth, alignment and auto size, HtmlLabel's single
 * caption, and painting through render().
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "htmllabel.h"
#include "htmllineslabel.h"

namespace {

using Run = HtmlLinesLabel::Run;

// Drops runs whose text is exactly one space, so the tests can index words directly; the spaces
// still show as gaps between neighbouring words' x values.
std::vector<Run> Words(const std::vector<Run>& runs) {
  std::vector<Run> words;
  for (const auto& r : runs)
    if (r.text != " ") words.push_back(r);
  return words;
}

TEST(HtmlLabel, BoldWordThenSpaceThenNormalThenLineBreak) {
  HtmlLinesLabel label;
  label.resize(400, 100);
  // The two strings are joined with one space, so "again" follows "world" on the first line; only
  // <br> starts a new line.
  label.SetLines({"<b>Hello</b> world", "again<br>next"});
  QFont bold = label.font();
  bold.setBold(true);
  // The metrics are built against the label, so their widths match what Layout measures for normal
  // and bold runs.
  const QFontMetrics normal(label.font(), &label), strong(bold, &label);

  const auto words = Words(label.Layout());
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_TRUE(words[0].font.bold());
  EXPECT_EQ(words[0].x, 0);
  EXPECT_EQ(words[0].y, 0);
  EXPECT_EQ(words[0].width, strong.horizontalAdvance("Hello"));

  // The space after </b> is measured in the normal font.
  EXPECT_EQ(words[1].text, "world");
  EXPECT_FALSE(words[1].font.bold());
  // For example, if "Hello" is 30 pixels wide in bold and a normal space is 4, then "world" starts
  // at x = 34.
  EXPECT_EQ(words[1].x, strong.horizontalAdvance("Hello") + normal.horizontalAdvance(' '));
  EXPECT_EQ(words[1].y, 0);

  // Lines are joined with one space.
  EXPECT_EQ(words[2].text, "again");
  EXPECT_EQ(words[2].x, words[1].x + words[1].width + normal.horizontalAdvance(' '));

  // After <br>: back at the line start, one line lower.
  EXPECT_EQ(words[3].text, "next");
  EXPECT_EQ(words[3].x, 0);
  // The first line mixes bold and normal text, so the second line starts at the taller of the two
  // font heights.
  EXPECT_EQ(words[3].y, std::max(strong.height(), normal.height()));
}

TEST(HtmlLabel, ParagraphSkipsTwoLinesAndStylesNest) {
  HtmlLinesLabel label;
  label.resize(400, 100);
  // Tags match whatever their case, and closing tags may differ in case from opening ones. <HYPER>
  // gives blue underlined text and <blue> gives only blue; <x> is no known tag.
  label.SetLines({"a<P><I>b</i> <HYPER>c d</hyper> <blue>e</blue> <u>f</u><strike>g</strike> <x>"});
  const auto words = Words(label.Layout());
  ASSERT_EQ(words.size(), 8u);
  const int lh = label.LineHeight();
  EXPECT_EQ(words[1].text, "b");
  // <P> moves down two line heights, one more than <br> does.
  EXPECT_EQ(words[1].y, 2 * lh);
  EXPECT_TRUE(words[1].font.italic());
  EXPECT_EQ(words[2].text, "c");
  EXPECT_EQ(words[2].color, QColor(Qt::blue));
  EXPECT_TRUE(words[2].font.underline());
  // </i> ended italic before <HYPER> began, so "c" is not italic.
  EXPECT_FALSE(words[2].font.italic());
  EXPECT_EQ(words[4].text, "e");
  EXPECT_EQ(words[4].color, QColor(Qt::blue));
  EXPECT_FALSE(words[4].font.underline());
  EXPECT_EQ(words[5].text, "f");
  EXPECT_NE(words[5].color, QColor(Qt::blue));  // </blue> restored the colour
  EXPECT_TRUE(words[5].font.underline());
  EXPECT_EQ(words[6].text, "g");  // no space: runs on from "f"
  EXPECT_EQ(words[6].x, words[5].x + words[5].width);
  EXPECT_TRUE(words[6].font.strikeOut());
  EXPECT_FALSE(words[6].font.underline());
  EXPECT_EQ(words[7].text, "<x>");  // unknown tags are text
}

TEST(HtmlLabel, WordWrapBreaksBeforeAWordThatWouldOverflow) {
  HtmlLinesLabel label;
  const QFontMetrics fm(label.font(), &label);
  // The width is chosen so that "alpha beta" fits with two pixels to spare and "gamma" cannot
  // follow on the same line.
  const int w = fm.horizontalAdvance("alpha") + fm.horizontalAdvance(' ') + fm.horizontalAdvance("beta");
  label.SetWordWrap(true);
  label.resize(w + 2, 100);
  label.SetLines({"alpha beta gamma"});
  auto words = Words(label.Layout());
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[1].y, 0);
  EXPECT_EQ(words[2].x, 0);
  EXPECT_EQ(words[2].y, label.LineHeight());
  // The text wraps onto two lines, so heightForWidth gives twice the font height.
  EXPECT_EQ(label.heightForWidth(w + 2), 2 * fm.height());

  // A word wider than the label stays on the first line instead of leaving
  // a blank line above it.
  label.resize(5, 100);
  label.SetLines({"enormous"});
  words = Words(label.Layout());
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].y, 0);
}

TEST(HtmlLabel, AlignmentAndAutoSize) {
  HtmlLinesLabel label;
  label.resize(300, 40);
  label.SetLines({"two words"});
  const int total = label.TotalWidth();
  const QFontMetrics fm(label.font(), &label);
  EXPECT_EQ(total, fm.horizontalAdvance("two") + fm.horizontalAdvance(' ') + fm.horizontalAdvance("words"));
  label.SetAlignment(HtmlLinesLabel::kAlignCentre);
  // The centred offset uses integer division: a total of 61 gives x = (300 - 61) / 2 = 119.
  EXPECT_EQ(Words(label.Layout())[0].x, (300 - total) / 2);
  label.SetAlignment(HtmlLinesLabel::kAlignRight);
  EXPECT_EQ(Words(label.Layout())[0].x, 300 - total);

  label.SetAlignment(HtmlLinesLabel::kAlignLeft);
  label.SetAutoSize(true);
  // Auto size shrinks the widget to the text's width and one line's height, replacing the 300x40
  // set above.
  EXPECT_EQ(label.size(), QSize(total, fm.height()));
}

TEST(HtmlLabel, SingleCaptionShowsLineTagsAsText) {
  HtmlLabel label;
  label.resize(400, 40);
  label.SetCaption("one<br><b>two</b>");
  const auto words = Words(label.Layout());
  ASSERT_EQ(words.size(), 2u);
  // HtmlLabel keeps <br> as text, so it sticks to "one" as a single word and "two" stays on the
  // first line, while <b> still takes effect.
  EXPECT_EQ(words[0].text, "one<br>");
  EXPECT_EQ(words[1].text, "two");
  EXPECT_TRUE(words[1].font.bold());
  EXPECT_EQ(words[1].y, 0);
}

TEST(HtmlLabel, PaintsBackgroundAndText) {
  HtmlLinesLabel label;
  label.resize(200, 30);
  QPalette pal = label.palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  label.setPalette(pal);
  label.SetLines({"<b>Ink</b>"});
  QImage img(label.size(), QImage::Format_RGB32);
  // The image is filled with red first, so any pixel the label left unpainted would still be red.
  img.fill(Qt::red);
  label.render(&img);
  // The bottom-right corner lies outside the text, so it must show the palette's Window colour.
  EXPECT_EQ(img.pixelColor(199, 29), QColor(Qt::white));  // filled, not left red
  bool dark = false;
  for (int y = 0; y < 30 && !dark; ++y)
    for (int x = 0; x < 40 && !dark; ++x) dark = img.pixelColor(x, y).lightness() < 100;
  EXPECT_TRUE(dark);
}

}  // namespace
