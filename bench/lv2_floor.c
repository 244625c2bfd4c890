/* The LV2 floor: Debian's liblilv loads one plug-in's bundle (and the core specification, for the class
 * labels), then the program prints the fields the scanner reports: name, maker, class, audio ports.
 * Usage: lv2_floor BUNDLE_FOLDER URI */
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <stdio.h>
#include <string.h>

/* Lilv expects a bundle's URI to end in a slash, so one is added where it is missing: "/x/a.lv2"
   becomes "/x/a.lv2/". */
static void load_folder (LilvWorld* world, const char* folder)
{
    char path[4096];
    snprintf (path, sizeof path, "%s%s", folder, folder[strlen (folder) - 1] == '/' ? "" : "/");
    LilvNode* uri = lilv_new_file_uri (world, NULL, path);
    lilv_world_load_bundle (world, uri);
    lilv_node_free (uri);
}

/* Takes ownership of the node: lilv's name and author getters hand out new nodes, which are freed
   here. A null node prints an empty value after its key. */
static void print_text (const char* key, LilvNode* node)
{
    printf ("%s: %s\n", key, node != NULL ? lilv_node_as_string (node) : "");
    lilv_node_free (node);
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf (stderr, "usage: lv2_floor BUNDLE_FOLDER URI\n");
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    load_folder (world, "/usr/lib/lv2/core.lv2");
    load_folder (world, argv[1]);
    /* The specifications' data has to be in the world before the plug-in classes are read from it,
       since the class labels come from there. */
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);

    LilvNode* uri = lilv_new_uri (world, argv[2]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    /* Stays 1 when the loaded bundle does not hold the URI. */
    int status = 1;

    if (plugin != NULL)
    {
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* output = lilv_new_uri (world, LV2_CORE__OutputPort);

        print_text ("name", lilv_plugin_get_name (plugin));
        print_text ("maker", lilv_plugin_get_author_name (plugin));
        /* Class and label belong to the world, so they are not freed here. */
        printf ("class: %s\n",
                lilv_node_as_string (lilv_plugin_class_get_label (lilv_plugin_get_class (plugin))));
        /* A port counts when it has both classes; NULL ends the list. */
        printf ("inputs: %u\n", lilv_plugin_get_num_ports_of_class (plugin, audio, input, NULL));
        printf ("outputs: %u\n", lilv_plugin_get_num_ports_of_class (plugin, audio, output, NULL));

        lilv_node_free (output);
        lilv_node_free (input);
        lilv_node_free (audio);
        status = 0;
    }

    lilv_node_free (uri);
    lilv_world_free (world);
    return status;
}
