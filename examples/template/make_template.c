/* The demo's template, as a designer would make it in a spreadsheet program: a title
 * and a table to fill, marked by {{title}} and {{rows}}, formatted rows waiting for the
 * figures, a total, and a chart over the table. Usage: make_template OUT.xlsx */
#include <stdio.h>
#include <xlsxwriter.h>

/* Zero-based row 2 is the sheet's row 3, just below the title and header rows. With 12 rows, the
   table fills rows 3 to 14. The fixed ranges C3:C14 and A3:A14 in the total formula and the chart
   series assume exactly this, so changing either constant means editing those strings too. */
enum { kFirstRow = 2, kRows = 12 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.xlsx\n", argv[0]);
    /* Exit status 2 marks wrong usage; 1 is kept for a failure when the workbook is written. */
    return 2;
  }
  lxw_workbook* workbook = workbook_new(argv[1]);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sales");

  lxw_format* title = workbook_add_format(workbook);
  format_set_bold(title);
  format_set_font_size(title, 16);
  format_set_font_color(title, 0x1F4E79);
  lxw_format* head = workbook_add_format(workbook);
  format_set_bold(head);
  format_set_bg_color(head, 0xDDEBF7);
  format_set_bottom(head, LXW_BORDER_THIN);
  lxw_format* text = workbook_add_format(workbook);
  format_set_bottom(text, LXW_BORDER_HAIR);
  lxw_format* units = workbook_add_format(workbook);
  format_set_num_format(units, "#,##0");
  format_set_bottom(units, LXW_BORDER_HAIR);
  lxw_format* money = workbook_add_format(workbook);
  format_set_num_format(money, "#,##0.00 \"EUR\"");
  format_set_bottom(money, LXW_BORDER_HAIR);
  lxw_format* total = workbook_add_format(workbook);
  format_set_bold(total);
  format_set_num_format(total, "#,##0.00 \"EUR\"");
  format_set_top(total, LXW_BORDER_DOUBLE);

  worksheet_write_string(sheet, 0, 0, "{{title}}", title);
  worksheet_write_string(sheet, 1, 0, "Region", head);
  worksheet_write_string(sheet, 1, 1, "Units", head);
  worksheet_write_string(sheet, 1, 2, "Revenue", head);
  /* The {{rows}} marker sits in column A of the first table row. */
  worksheet_write_string(sheet, kFirstRow, 0, "{{rows}}", text);
  for (int r = kFirstRow; r < kFirstRow + kRows; ++r) {
    /* The first row's column A already holds the marker, so a blank goes there only on later rows;
       writing it on every row would overwrite the marker. */
    if (r > kFirstRow) worksheet_write_blank(sheet, r, 0, text);
    worksheet_write_blank(sheet, r, 1, units);
    worksheet_write_blank(sheet, r, 2, money);
  }
  /* Zero-based row 14 is the sheet's row 15, right below the last table row. */
  worksheet_write_string(sheet, kFirstRow + kRows, 0, "Total", total);
  worksheet_write_formula(sheet, kFirstRow + kRows, 2, "=SUM(C3:C14)", total);
  worksheet_set_landscape(sheet);
  worksheet_fit_to_pages(sheet, 1, 1);
  worksheet_set_column(sheet, 0, 0, 18, NULL);
  worksheet_set_column(sheet, 1, 2, 14, NULL);

  lxw_chart* chart = workbook_add_chart(workbook, LXW_CHART_COLUMN);
  lxw_chart_series* series = chart_add_series(chart, "=Sales!$A$3:$A$14", "=Sales!$C$3:$C$14");
  chart_series_set_name(series, "Revenue");
  chart_title_set_name(chart, "Revenue by region");
  chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
  lxw_chart_options place = {.x_scale = 1.3, .y_scale = 1.2};
  /* The chart is anchored at E1, to the right of the table's three columns, and stretched 1.3
     times wide and 1.2 times tall. */
  worksheet_insert_chart_opt(sheet, 0, 4, chart, &place);

  /* The file is written only when the workbook is closed, so the exit status comes from this
     result. */
  return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}
