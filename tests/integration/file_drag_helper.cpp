// A desktop window that files can be dragged from, as from a file manager: a square at X, Y that
// offers PATH as "text/uri-list" to a drag started on it. Prints "ready" once it is on screen and
// "dropped" when the drag ends. Usage: kst_file_drag_helper PATH X Y (the display from DISPLAY).

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_uri;

void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {g_uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::puts("dropped");
  std::fflush(stdout);
}

gboolean mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gtk_init(nullptr, nullptr);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!uri) return 3;
  g_uri = uri;
  g_free(uri);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "kst-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("file"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
