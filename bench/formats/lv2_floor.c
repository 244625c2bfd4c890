/* The LV2 floor: Debian's liblilv loads one plug-in's bundle (and the core specification, for the class
 * labels), then the program prints the fields the scanner reports: name, maker, class, audio ports.
 * With --all it loads every bundle named and describes every plug-in they hold, in this one process: the
 * floor of a scan of a whole collection.
 * Usage: lv2_floor BUNDLE_FOLDER URI
 *        lv2_floor --all BUNDLE_FOLDER... */
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <stdio.h>
#include <string.h>

static void load_folder (LilvWorld* world, const char* folder)
{
    char path[4096];
    snprintf (path, sizeof path, "%s%s", folder, folder[strlen (folder) - 1] == '/' ? "" : "/");
    LilvNode* uri = lilv_new_file_uri (world, NULL, path);
    lilv_world_load_bundle (world, uri);
    lilv_node_free (uri);
}

static void print_text (const char* key, LilvNode* node)
{
    printf ("%s: %s\n", key, node != NULL ? lilv_node_as_string (node) : "");
    lilv_node_free (node);
}

static void describe (LilvWorld* world, const LilvPlugin* plugin)
{
    LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri (world, LV2_CORE__OutputPort);

    printf ("uri: %s\n", lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
    print_text ("name", lilv_plugin_get_name (plugin));
    print_text ("maker", lilv_plugin_get_author_name (plugin));
    printf ("class: %s\n",
            lilv_node_as_string (lilv_plugin_class_get_label (lilv_plugin_get_class (plugin))));
    printf ("inputs: %u\n", lilv_plugin_get_num_ports_of_class (plugin, audio, input, NULL));
    printf ("outputs: %u\n", lilv_plugin_get_num_ports_of_class (plugin, audio, output, NULL));

    lilv_node_free (output);
    lilv_node_free (input);
    lilv_node_free (audio);
}

int main (int argc, char** argv)
{
    const int all = argc > 1 && strcmp (argv[1], "--all") == 0;

    if (argc < 3 || (! all && argc != 3))
    {
        fprintf (stderr, "usage: lv2_floor BUNDLE_FOLDER URI\n       lv2_floor --all BUNDLE_FOLDER...\n");
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    load_folder (world, "/usr/lib/lv2/core.lv2");

    for (int i = all ? 2 : 1; i < (all ? argc : 2); ++i)
        load_folder (world, argv[i]);

    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    int status = 1;

    if (all)
    {
        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);

        LILV_FOREACH (plugins, i, plugins)
        describe (world, lilv_plugins_get (plugins, i));

        status = lilv_plugins_size (plugins) > 0 ? 0 : 1;
    }
    else
    {
        LilvNode* uri = lilv_new_uri (world, argv[2]);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

        if (plugin != NULL)
        {
            describe (world, plugin);
            status = 0;
        }

        lilv_node_free (uri);
    }

    lilv_world_free (world);
    return status;
}
